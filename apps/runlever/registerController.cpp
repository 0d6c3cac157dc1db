#include "apps/runlever/registerController.h"

#include "apps/runlever/WrappingMessageText.h"

#include "platform/Exceptions.h"
#include "shared/HelperFunctions.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const applicationTitleProperty = "kalvexApplicationTitle";

// The four lines of a new service INI file, each ended by CR LF.
const char defaultServiceIni[] =
    "[workflowstostart]\r\n"
    ";Insert here workflow configuration INI-files which you want to start with service\r\n"
    "configFile1=c:\\PromazeConfig.ini\r\n"
    "configFile2=\r\n";

// The dark skin of the window and its buttons.
const char skinStyleSheet[] = R"(
QFrame#exifPanel { background-color: black; }
QLabel { color: #e6e6e6; background: transparent; }
QLabel#Image2 {
    background: qradialgradient(cx:0.5, cy:0.35, radius:0.9, fx:0.5, fy:0.3,
                                stop:0 #2c3440, stop:0.6 #12161c, stop:1 #000000);
}
QLabel#seButtonLabel1 {
    background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,
                                stop:0 #9fd3ff, stop:1 transparent);
}
QFrame#Shape1, QFrame#Shape2, QFrame#Shape3, QFrame#Shape19 { background-color: #3a3f47; }
QFrame#Shape4, QFrame#Shape5, QFrame#Shape6 { background-color: #5a6270; }
QFrame#JvPanel2 { background-color: rgb(48, 48, 48); border: 1px solid white; }
QPlainTextEdit#JvMemo1 {
    background-color: rgb(48, 48, 48); color: silver; border: none;
    selection-background-color: #5a6270;
}
QPlainTextEdit#JvMemo1:focus { border: 2px solid #ffd75e; }
QPushButton {
    color: #f0f0f0; font-weight: bold;
    border: 1px solid #6a7280; border-radius: 4px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4b5361, stop:0.5 #2f353f, stop:1 #1c2027);
}
QPushButton:hover { border-color: #9fb4d0; }
QPushButton:pressed {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1c2027, stop:1 #3a414d);
}
QPushButton:focus { border: 2px solid #ffd75e; }
QPushButton:disabled { color: #9a9a9a; }
)";

QFrame* asLine(QFrame& shape, int left, int top, int width, int height) {
    shape.setFrameShape(QFrame::NoFrame);
    shape.setGeometry(left, top, width, height);
    return &shape;
}

// A label whose width is fixed and whose text wraps at word boundaries.
void placeWrapped(QLabel& label, int left, int top, int width) {
    label.setWordWrap(true);
    label.setGeometry(left, top, width, label.heightForWidth(width));
}

void placeAutoSized(QLabel& label, int left, int top) {
    label.move(left, top);
    label.adjustSize();
}

// A message box takes the width of its text; a short text gives a box too
// narrow for its own title, which the window manager then cuts. The frame's
// title font is unknown here, so the reserve is generous: a bold title a
// quarter wider than the application font's, and room for the window icon
// and three caption buttons.
void fitToTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    const int width = metrics.horizontalAdvance(box.windowTitle()) * 5 / 4 + 4 * (metrics.height() + 8);
    // The box sizes itself from its layout's minimum width, so a spacer of that
    // width in a row of its own widens it. The layout owns the spacer.
    grid->addItem(std::make_unique<QSpacerItem>(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum).release(),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

void setApplicationTitle(const QString& title) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->setProperty(applicationTitleProperty, title);
}

QString applicationTitle() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant title = app->property(applicationTitleProperty);
        if (title.isValid()) return title.toString();
        return QCoreApplication::applicationName();
    }
    return {};
}

QString errorReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

void showErrorReport(const std::exception& error, QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, applicationTitle(), errorReportText(QString::fromLocal8Bit(error.what())),
                    QMessageBox::Ok, parent);
    TWrappingMessageText::replaceLabelOf(box);
    fitToTitle(box);
    box.exec();
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      JvPanel1(this),
      exifPanel(&JvPanel1),
      Image2(&exifPanel),
      Shape1(&exifPanel),
      Shape2(&exifPanel),
      Shape3(&exifPanel),
      seButtonLabel1(&exifPanel),
      Shape19(&exifPanel),
      Shape6(&exifPanel),
      spSkinXFormButton1(QStringLiteral("&Start"), &exifPanel),
      spSkinXFormButton2(QStringLiteral("S&top"), &exifPanel),
      JvPanel2(&exifPanel),
      JvCreateProcess1(TCreateProcess::Output::MergedIntoRead),
      JvMemo1(&JvPanel2),
      Label1(QStringLiteral("Service is started automatilly when computer starts. With this software you "
                            "can stop and start service manually. You need to restart service to "
                            "activate changes in FoldwatchService.ini"),
             &exifPanel),
      Label2(QStringLiteral("File contains configurations which  are started automatically when computer "
                            "starts."),
             &exifPanel),
      spSkinXFormButton3(QStringLiteral("&Edit"), &exifPanel),
      Label3(QStringLiteral("FoldwatchService.ini"), &exifPanel),
      Shape5(&exifPanel),
      Label4(QStringLiteral("/etc/xdg/Kalvex/Promaze"), &exifPanel),
      Label6(QStringLiteral("Start and Stop FoldwatchService.exe"), &exifPanel),
      Shape4(&exifPanel),
      JvCreateProcess2(TCreateProcess::Output::ErrorsWatched) {
    buildWindow();

    connect(&spSkinXFormButton1, &QPushButton::clicked, this, &TForm1::spSkinXFormButton1Click);
    connect(&spSkinXFormButton2, &QPushButton::clicked, this, &TForm1::spSkinXFormButton2Click);
    connect(&spSkinXFormButton3, &QPushButton::clicked, this, &TForm1::spSkinXFormButton3Click);
    connect(&JvCreateProcess1, &TCreateProcess::read, this, &TForm1::JvCreateProcess1Read);
    connect(&JvCreateProcess1, &TCreateProcess::terminated, this, &TForm1::JvCreateProcess1Terminate);
    connect(&JvCreateProcess2, &TCreateProcess::terminated, this, &TForm1::JvCreateProcess2Terminate);
    connect(&JvCreateProcess2, &TCreateProcess::terminated, this, &TForm1::JvCreateProcess1Terminate);

    // An error while the form is created is reported, and the window opens all the same.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        showErrorReport(e, this);
    }
}

TForm1::~TForm1() {
    // Closing the window runs no handler any more, whatever is still running.
    JvCreateProcess1.disconnect(this);
    JvCreateProcess2.disconnect(this);
}

void TForm1::buildWindow() {
    setWindowTitle(QStringLiteral("Control Promaze Background Service"));
    // A fixed frame with a caption only: not sizeable, no caption buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(439, 329);

    QFont font(QStringLiteral("Tahoma"));
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11); // fixed pixel height: not scaled with the screen's resolution
    setFont(font);
    // The skin belongs to the panel's own controls. Set on the form it would
    // also reach the message boxes, which have the form as parent, and paint
    // their light-grey text on their light-grey background.
    exifPanel.setStyleSheet(QString::fromLatin1(skinStyleSheet));

    JvPanel1.setObjectName(QStringLiteral("JvPanel1"));
    JvPanel1.setGeometry(0, 0, width(), height());
    exifPanel.setObjectName(QStringLiteral("exifPanel"));
    exifPanel.setGeometry(0, 0, width(), height());

    Image2.setObjectName(QStringLiteral("Image2"));
    Image2.setGeometry(0, 0, width(), height());

    Shape1.setObjectName(QStringLiteral("Shape1"));
    Shape2.setObjectName(QStringLiteral("Shape2"));
    Shape3.setObjectName(QStringLiteral("Shape3"));
    Shape19.setObjectName(QStringLiteral("Shape19"));
    asLine(Shape1, 0, 0, 1, height());           // left edge
    asLine(Shape2, width() - 1, 0, 1, height()); // right edge
    asLine(Shape3, 0, height() - 1, width(), 1); // bottom edge
    asLine(Shape19, 0, 0, width(), 1);           // top edge

    seButtonLabel1.setObjectName(QStringLiteral("seButtonLabel1"));
    seButtonLabel1.setGeometry(7, 5, 8, 8);

    Shape6.setObjectName(QStringLiteral("Shape6"));
    Shape5.setObjectName(QStringLiteral("Shape5"));
    Shape4.setObjectName(QStringLiteral("Shape4"));
    asLine(Shape6, 8, 10, 424, 2);
    asLine(Shape5, 8, 95, 424, 2);
    asLine(Shape4, 6, 317, 425, 2);

    spSkinXFormButton1.setObjectName(QStringLiteral("spSkinXFormButton1"));
    spSkinXFormButton2.setObjectName(QStringLiteral("spSkinXFormButton2"));
    spSkinXFormButton3.setObjectName(QStringLiteral("spSkinXFormButton3"));
    spSkinXFormButton1.setGeometry(17, 157, 75, 38);
    spSkinXFormButton2.setGeometry(348, 157, 75, 38);
    spSkinXFormButton3.setGeometry(347, 54, 75, 38);
    // Focus follows the reading order: the INI file's Edit at the top, then
    // Start and Stop; the window opens with Edit focused.
    setTabOrder(&spSkinXFormButton3, &spSkinXFormButton1);
    setTabOrder(&spSkinXFormButton1, &spSkinXFormButton2);
    setTabOrder(&spSkinXFormButton2, &JvMemo1);
    spSkinXFormButton3.setFocus(Qt::OtherFocusReason);

    JvPanel2.setObjectName(QStringLiteral("JvPanel2"));
    JvPanel2.setGeometry(17, 196, 403, 115);
    JvMemo1.setObjectName(QStringLiteral("JvMemo1"));
    JvMemo1.setGeometry(1, 1, 401, 113);
    JvMemo1.setReadOnly(true);
    JvMemo1.setTextInteractionFlags(Qt::TextSelectableByMouse); // no caret
    JvMemo1.setFrameShape(QFrame::NoFrame);
    // Tab reaches the pane after the buttons, so long output can be read from the keyboard.
    JvMemo1.setFocusPolicy(Qt::StrongFocus);
    JvMemo1.installEventFilter(this);
    JvMemo1.viewport()->installEventFilter(this); // the pane's clicks arrive there

    Label1.setObjectName(QStringLiteral("Label1"));
    Label2.setObjectName(QStringLiteral("Label2"));
    Label3.setObjectName(QStringLiteral("Label3"));
    Label4.setObjectName(QStringLiteral("Label4"));
    Label6.setObjectName(QStringLiteral("Label6"));
    QFont bold = font;
    bold.setBold(true);
    Label3.setFont(bold);
    Label6.setFont(bold);
    placeWrapped(Label1, 22, 116, 389);
    placeWrapped(Label2, 20, 55, 223);
    placeAutoSized(Label3, 21, 14);
    Label4.setMaximumWidth(width() - 19 - 8);
    placeAutoSized(Label4, 19, 34);
    placeAutoSized(Label6, 23, 99);

    // In the middle of the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // A click into the pane puts the focus there by the user's choice, even
    // where it already waited while the buttons were dimmed: it stays there
    // when the buttons come back.
    if (watched == JvMemo1.viewport() && event->type() == QEvent::MouseButtonPress) {
        focusReturn_ = nullptr;
        focusParkedOn_ = nullptr;
    }
    // The pane has no caret, so the keys that would move one to the start or
    // the end of the text scroll there instead, as Home and End already do.
    if (watched == &JvMemo1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::MoveToStartOfDocument)) {
            JvMemo1.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
            return true;
        }
        if (key->matches(QKeySequence::MoveToEndOfDocument)) {
            JvMemo1.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::FormCreate() {
    // The folder comes from the environment as bytes and stays bytes: a name
    // that is not valid text still names the one real folder.
    iniFileName = getCommonAppDataFolder() + "/Kalvex/Promaze/FoldwatchService.ini";
    ensureServiceIniFile();
}

void TForm1::ensureServiceIniFile() {
    namespace fs = std::filesystem;
    const std::string& path = iniFileName;
    const std::string folder = path.substr(0, path.rfind('/'));

    // The folder becomes the current directory, which the commands started
    // later inherit; when it does not exist yet it is created instead. A
    // failed creation does not stop the start, but its reason is kept.
    std::error_code folderError;
    if (::chdir(folder.c_str()) != 0) fs::create_directories(folder, folderError);

    // Created exclusively, so that a file that appears meanwhile is never
    // overwritten; a file that cannot be written completely is removed.
    const auto createError = [&path, &folderError](int error) {
        // Without its folder the file cannot be made, and the file's own error
        // ("No such file or directory") would hide why: the folder's error is
        // the one the user can act on.
        if (folderError) error = folderError.value();
        return EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
    };
    struct stat info {};
    // A folder of that name is no INI file: the file cannot be created there.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw createError(EISDIR);
    if (::lstat(path.c_str(), &info) != 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno != EEXIST) throw createError(errno);
        } else {
            const char* data = defaultServiceIni;
            size_t left = sizeof defaultServiceIni - 1;
            int error = 0;
            while (left > 0) {
                const ssize_t written = ::write(fd, data, left);
                if (written < 0) {
                    if (errno == EINTR) continue;
                    error = errno;
                    break;
                }
                data += written;
                left -= static_cast<size_t>(written);
            }
            if (::close(fd) != 0 && error == 0) error = errno;
            if (error != 0) {
                ::unlink(path.c_str());
                throw createError(error);
            }
        }
    }

    showIniFolder(QFile::decodeName(QByteArray::fromStdString(folder)));
}

void TForm1::showIniFolder(const QString& folder) {
    // A long path keeps its start and its end, and shows whole as the tooltip.
    Label4.setToolTip(folder);
    Label4.setText(Label4.fontMetrics().elidedText(folder, Qt::ElideMiddle, Label4.maximumWidth()));
    Label4.adjustSize();
}

TForm1::TButtonStates TForm1::buttonStates() const {
    TButtonStates states{};
    const TSkinXFormButton* buttons[] = {&spSkinXFormButton1, &spSkinXFormButton2, &spSkinXFormButton3};
    for (size_t i = 0; i < states.size(); ++i)
        states[i] = {buttons[i]->isEnabled(), buttons[i]->alphaBlend(), buttons[i]->alphaBlendValue()};
    return states;
}

void TForm1::restoreButtons(const TButtonStates& states) {
    TSkinXFormButton* buttons[] = {&spSkinXFormButton1, &spSkinXFormButton2, &spSkinXFormButton3};
    for (size_t i = 0; i < states.size(); ++i) {
        buttons[i]->setEnabled(states[i].enabled);
        buttons[i]->setAlphaBlend(states[i].alphaBlend);
        buttons[i]->setAlphaBlendValue(states[i].alphaBlendValue);
    }
}

void TForm1::press(const TCreateProcess& runner, const std::function<void()>& steps) {
    const TButtonStates before = buttonStates();
    QWidget* const focused = focusWidget();
    try {
        steps();
    } catch (const EOSError& e) {
        // No process, so no termination will bring the buttons back: they
        // return now, as they were, and the person can try again once the
        // cause is mended. The report names the program that did not start.
        restoreButtons(before);
        if (focused != nullptr) focused->setFocus(Qt::OtherFocusReason);
        showErrorReport(Exception("Cannot start program \"" + runner.argv().front() + "\".\n" + e.what()), this);
        return;
    } catch (const std::exception& e) {
        showErrorReport(e, this);
    }
    // Qt moves the focus off a button as it is disabled; it comes back with the buttons.
    if (focused != nullptr && focusWidget() != focused) {
        focusReturn_ = focused;
        focusParkedOn_ = focusWidget();
    }
}

void TForm1::spSkinXFormButton1Click() {
    press(JvCreateProcess1, [this] {
        spSkinXFormButton1.setEnabled(false);
        memoWriter_.clear();
        JvCreateProcess1.setCommandLine(QStringLiteral("systemctl start ") + QLatin1String(serviceName),
                                        {"systemctl", "start", serviceName});
        spSkinXFormButton1.setAlphaBlend(true);
        spSkinXFormButton1.setAlphaBlendValue(128);
        spSkinXFormButton2.setEnabled(false);
        spSkinXFormButton2.setAlphaBlend(true);
        spSkinXFormButton2.setAlphaBlendValue(128);
        JvCreateProcess1.run();
    });
}

void TForm1::spSkinXFormButton2Click() {
    press(JvCreateProcess1, [this] {
        spSkinXFormButton2.setEnabled(false);
        memoWriter_.clear();
        JvCreateProcess1.setCommandLine(QStringLiteral("systemctl stop ") + QLatin1String(serviceName),
                                        {"systemctl", "stop", serviceName});
        spSkinXFormButton1.setEnabled(false);
        spSkinXFormButton1.setAlphaBlend(true);
        spSkinXFormButton1.setAlphaBlendValue(128);
        spSkinXFormButton2.setAlphaBlend(true);
        spSkinXFormButton2.setAlphaBlendValue(128);
        JvCreateProcess1.run();
    });
}

void TForm1::spSkinXFormButton3Click() {
    press(JvCreateProcess2, [this] {
        spSkinXFormButton3.setAlphaBlend(true);
        spSkinXFormButton3.setAlphaBlendValue(128);
        spSkinXFormButton3.setEnabled(false);
        // The editor gets the path as one argument; the quoted text is the command as shown.
        JvCreateProcess2.setCommandLine(
            QStringLiteral("xdg-open ") + QFile::decodeName(QByteArray::fromStdString(quoteIfSpace(iniFileName))),
            {"xdg-open", iniFileName});
        spSkinXFormButton1.setEnabled(false);
        spSkinXFormButton1.setAlphaBlend(true);
        spSkinXFormButton1.setAlphaBlendValue(128);
        spSkinXFormButton2.setEnabled(false);
        spSkinXFormButton2.setAlphaBlend(true);
        spSkinXFormButton2.setAlphaBlendValue(128);
        JvCreateProcess2.run();
    });
}

void TForm1::JvCreateProcess1Read(const QString& S, bool /*StartsOnNewLine*/) {
    // Every piece becomes a line of its own: an unfinished line that is
    // completed later shows once as far as it had come and once in full.
    memoWriter_.addLine(S);
}

void TForm1::JvCreateProcess2Terminate(int ExitCode) {
    // The opener's own failures end it with the exit codes 1 to 4. Any other
    // code is that of the editor it waited for, which has shown the file:
    // what the editor had to say is no failure to open it.
    static const char* const openerFailures[] = {"error in command line syntax",
                                                 "one of the files passed on the command line did not exist",
                                                 "a required tool could not be found", "the action failed"};
    if (ExitCode < 1 || ExitCode > 4) return;
    // An opener that found no editor says why only on its standard error,
    // which nobody may be reading: its last word shows in the pane too, with
    // the file to open by hand when the word does not name it. One that
    // failed without a word is named by its exit status.
    QString message = JvCreateProcess2.lastMessage();
    if (message.isEmpty())
        message = QStringLiteral("xdg-open ended with exit status %1: %2")
                      .arg(ExitCode)
                      .arg(QLatin1String(openerFailures[ExitCode - 1]));
    const QString file = QFile::decodeName(QByteArray::fromStdString(iniFileName));
    memoWriter_.addLine(message.contains(file) ? message : QStringLiteral("Cannot open \"%1\": %2").arg(file, message));
}

void TForm1::JvCreateProcess1Terminate(int /*ExitCode*/) {
    // Every line that came before the end is in the pane when the buttons return.
    memoWriter_.flush();
    // One handler for both runners: whichever process ended, all three buttons return.
    for (TSkinXFormButton* button : {&spSkinXFormButton1, &spSkinXFormButton2, &spSkinXFormButton3}) {
        button->setEnabled(true);
        button->setAlphaBlend(true);
        button->setAlphaBlendValue(255);
    }
    // The keyboard user keeps their place: the pressed button has the focus
    // again, unless they have moved it since.
    if (focusReturn_ != nullptr && (focusWidget() == nullptr || focusWidget() == focusParkedOn_))
        focusReturn_->setFocus(Qt::OtherFocusReason);
    focusReturn_ = nullptr;
    focusParkedOn_ = nullptr;
}
