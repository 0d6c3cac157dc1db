#pragma once
// The service panel: a small window that starts and stops the background
// service running the hot-folder workflows, shows what the service command
// printed, and opens the service's INI file, which it creates with its
// defaults when it is missing.

#include "apps/runlever/CreateProcess.h"
#include "apps/runlever/MemoWriter.h"
#include "apps/runlever/SkinXFormButton.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <string>

// The application title, the title of the program's error message boxes.
inline constexpr const char* runleverApplicationTitle = "Start or Stop Kalvex Directory Service";
void setApplicationTitle(const QString& title);
QString applicationTitle();

// The text of an error message box: the error's text with a full stop added,
// unless its last character is a full stop or comes before it in the
// character table (the empty text stays empty).
QString errorReportText(const QString& message);
// Shows an error in a modal message box titled with the application title;
// the program then goes on.
void showErrorReport(const std::exception& error, QWidget* parent = nullptr);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The service whose start and stop the panel controls.
    static constexpr const char* serviceName = "kalvexfoldwatchservice";
    // The output pane keeps the last lines of a command up to this many.
    static constexpr int memoLineLimit = 5000;

    // Components, in the order in which they lie on the window (back to front).
    QFrame JvPanel1;                     // fills the client area
    QFrame exifPanel;                    // black; holds every visible control
    QLabel Image2;                       // background picture
    QFrame Shape1, Shape2, Shape3;       // frame lines along the client edge
    QLabel seButtonLabel1;               // small decoration
    QFrame Shape19;                      // frame line along the client edge
    QFrame Shape6;                       // separator
    TSkinXFormButton spSkinXFormButton1; // Start
    TSkinXFormButton spSkinXFormButton2; // Stop
    QFrame JvPanel2;                     // frame of the output pane
    TCreateProcess JvCreateProcess1;     // runs the service commands
    QPlainTextEdit JvMemo1;              // the output pane
    QLabel Label1;
    QLabel Label2;
    TSkinXFormButton spSkinXFormButton3; // Edit
    QLabel Label3;
    QFrame Shape5; // separator
    QLabel Label4; // the INI file's folder
    QLabel Label6;
    QFrame Shape4;                   // separator
    TCreateProcess JvCreateProcess2; // runs the editor

    // The full path of the service INI file, as the system names it (bytes).
    const std::string& iniFile() const { return iniFileName; }

public slots:
    void FormCreate();
    void spSkinXFormButton1Click(); // Start
    void spSkinXFormButton2Click(); // Stop
    void spSkinXFormButton3Click(); // Edit
    void JvCreateProcess1Read(const QString& S, bool StartsOnNewLine);
    void JvCreateProcess1Terminate(int ExitCode);
    void JvCreateProcess2Terminate(int ExitCode); // the editor's end, before the buttons return

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TButtonState {
        bool enabled;
        bool alphaBlend;
        int alphaBlendValue;
    };
    using TButtonStates = std::array<TButtonState, 3>; // Start, Stop, Edit

    void buildWindow();
    void ensureServiceIniFile();
    void showIniFolder(const QString& folder);
    TButtonStates buttonStates() const;
    void restoreButtons(const TButtonStates& states);
    // Runs a button's steps, which end by starting its runner.
    void press(const TCreateProcess& runner, const std::function<void()>& steps);

    std::string iniFileName; // full path of the service INI file
    TMemoWriter memoWriter_{JvMemo1, memoLineLimit};
    // Where the keyboard focus was when dimming buttons moved it on, and where
    // it went: it returns when the buttons come back, unless the user has
    // moved it meanwhile.
    QWidget* focusReturn_ = nullptr;
    QWidget* focusParkedOn_ = nullptr;
};
