// Tests of the service panel Runlever: the window, the service INI file, the
// three buttons through every command and termination, the keyboard, the
// output pane and the error reports, and how they read when drawn. Stand-in
// `systemctl` and `xdg-open` scripts are put on PATH; the INI folder comes from
// XDG_CONFIG_DIRS, set to a temporary folder.

#include "apps/runlever/registerController.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

constexpr int patience = 60000; // ms; only an upper bound for waiting, never asserted

// Handles events until the condition holds, for at most the patience. Unlike
// QTRY_*, which waits twice as long again before it fails, the wait ends at
// its deadline, so a failing test fails in a known time.
template <typename Condition>
void waitUntil(Condition condition) {
    const QDeadlineTimer deadline(patience);
    while (!condition() && !deadline.hasExpired()) QTest::qWait(5);
}

#define WAIT_VERIFY(expr)                      \
    do {                                       \
        waitUntil([&] { return bool(expr); }); \
        QVERIFY(expr);                         \
    } while (false)
#define WAIT_VERIFY2(expr, message)            \
    do {                                       \
        waitUntil([&] { return bool(expr); }); \
        QVERIFY2(expr, message);               \
    } while (false)
#define WAIT_COMPARE(actual, expected)                     \
    do {                                                   \
        waitUntil([&] { return (actual) == (expected); }); \
        QCOMPARE(actual, expected);                        \
    } while (false)

// Ends the test program with a message when a test case does not reach its
// end in time. A subject that hangs in the main thread (a handler that never
// returns, a blocking call) keeps every wait of the test from its deadline;
// this thread is the one that can still tell. It removes the test's
// temporary folder first, which ends the stand-ins that wait on it. The
// message goes where standard error went at the start: a test may have sent
// its standard error into a file of that folder.
class Watchdog {
public:
    Watchdog() : report_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (report_ >= 0) ::close(report_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(const QByteArray& testCase, const QByteArray& temporaryFolder, std::chrono::milliseconds limit) {
        {
            const std::lock_guard lock(mutex_);
            testCase_ = testCase.toStdString();
            temporaryFolder_ = temporaryFolder.toStdString();
            limit_ = limit;
            deadline_ = std::chrono::steady_clock::now() + limit;
            armed_ = true;
        }
        changed_.notify_all();
    }

    void disarm() {
        {
            const std::lock_guard lock(mutex_);
            armed_ = false;
        }
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < deadline_) {
                changed_.wait_until(lock, deadline_);
                continue;
            }
            ::dprintf(report_,
                      "FAIL!  : TestRunlever::%s did not end within %lld s: the panel hangs in its main thread "
                      "(a handler that does not return, or a call that blocks)\n",
                      testCase_.c_str(),
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()));
            std::error_code ignored;
            std::filesystem::remove_all(temporaryFolder_, ignored);
            std::_Exit(EXIT_FAILURE);
        }
    }

    int report_; // standard error as it was at the start
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool armed_ = false;
    std::string testCase_;
    std::string temporaryFolder_;
    std::chrono::milliseconds limit_{};
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_; // last: starts when everything it uses is there
};

const QByteArray defaultIni =
    "[workflowstostart]\r\n"
    ";Insert here workflow configuration INI-files which you want to start with service\r\n"
    "configFile1=c:\\PromazeConfig.ini\r\n"
    "configFile2=\r\n";

// Closes every modal message box as soon as it shows and records what it said.
class MessageBoxCatcher {
public:
    struct Report {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QImage drawn;   // the whole box as it is drawn
        QRect textArea; // where its text lies in that picture
        QFont font;
        Qt::TextInteractionFlags textInteraction;
    };

    MessageBoxCatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The box's own label, or what shows its text in the label's place.
                const QWidget* label = box->findChild<QWidget*>(QStringLiteral("messageText"));
                if (label == nullptr) label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                reports.append({box->windowTitle(), box->text(), box->icon(), box->grab().toImage(),
                                label ? QRect(label->mapTo(box, QPoint(0, 0)), label->size()) : box->rect(),
                                box->font(),
                                label ? label->property("textInteractionFlags").value<Qt::TextInteractionFlags>()
                                      : Qt::NoTextInteraction});
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start();
    }

    QList<Report> reports;

private:
    QTimer timer_;
};

// "Start:on/255 Stop:off/128 Edit:on/255", checked against the drawn opacity too.
QString buttonStates(TForm1& form) {
    QStringList parts;
    const std::pair<const char*, TSkinXFormButton*> buttons[] = {
        {"Start", &form.spSkinXFormButton1}, {"Stop", &form.spSkinXFormButton2}, {"Edit", &form.spSkinXFormButton3}};
    for (const auto& [name, button] : buttons) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        const bool drawnAsSaid =
            effect && button->alphaBlend() && qFuzzyCompare(effect->opacity(), button->alphaBlendValue() / 255.0);
        parts << QStringLiteral("%1:%2/%3%4")
                     .arg(QLatin1String(name), button->isEnabled() ? "on" : "off")
                     .arg(button->alphaBlendValue())
                     .arg(drawnAsSaid ? "" : "(opacity differs)");
    }
    return parts.join(QLatin1Char(' '));
}

const QString allRestored = QStringLiteral("Start:on/255 Stop:on/255 Edit:on/255");

QStringList memoLines(TForm1& form) {
    const QString text = form.JvMemo1.toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Relative luminance and contrast ratio as the web accessibility guidelines define them.
double luminance(QRgb colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How text stands out in an area of a picture. The background of each row is
// that row's most frequent colour (backgrounds here are plain or gradients
// that change from row to row); the text's strokes are the pixels that differ
// from it by the readable contrast 4.5:1 or more. Edge pixels blended with the
// background do not count.
struct TextContrast {
    int readablePixels = 0;
    double best = 1.0;
};

TextContrast measureText(const QImage& picture, const QRect& area) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QRect inside = area & image.rect();
    TextContrast result;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        std::map<QRgb, int> counts;
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
        if (counts.empty()) continue;
        const QRgb background =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        for (const auto& [colour, count] : counts) {
            const double ratio = contrast(colour, background);
            result.best = std::max(result.best, ratio);
            if (ratio >= 4.5) result.readablePixels += count;
        }
    }
    return result;
}

// Removes a folder tree named by bytes, which QTemporaryDir cannot do for a
// name that is not valid text.
class TreeRemover {
public:
    explicit TreeRemover(QByteArray path) : path_(std::move(path)) {}
    ~TreeRemover() {
        std::error_code ignored;
        std::filesystem::remove_all(path_.toStdString(), ignored);
    }
    TreeRemover(const TreeRemover&) = delete;
    TreeRemover& operator=(const TreeRemover&) = delete;

private:
    QByteArray path_;
};

// Keeps a picture in the build folder for a look at it; written under a
// temporary name first, so a reader never sees half a file.
void keepScreenshot(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(KALVEX_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(folder));
    const QString kept = folder + QLatin1Char('/') + name;
    const QString partial = kept + QStringLiteral(".%1.png").arg(QCoreApplication::applicationPid());
    QVERIFY(image.save(partial, "PNG"));
    QCOMPARE(std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(kept).constData()), 0);
}

// The whole content of a file named by its bytes.
QByteArray readBytes(const QByteArray& path) {
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, n);
    ::close(fd);
    return content;
}

// The names in a folder, as bytes.
std::set<QByteArray> entriesOf(const QByteArray& folder) {
    std::set<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

// A file of a process in /proc, as bytes.
QByteArray processFile(pid_t pid, const char* name) {
    return readBytes("/proc/" + QByteArray::number(pid) + '/' + name);
}

// A process's command line as a process list shows it: its arguments with a
// blank between them.
QString commandLineOf(pid_t pid) {
    QByteArray arguments = processFile(pid, "cmdline");
    while (arguments.endsWith('\0')) arguments.chop(1);
    return QString::fromLocal8Bit(arguments.replace('\0', ' '));
}

// The processes whose standard input is the given pipe ("pipe:[inode]").
QList<pid_t> readersOf(const QByteArray& pipe) {
    QList<pid_t> readers;
    for (const QByteArray& name : entriesOf("/proc")) {
        bool isProcess = false;
        const pid_t pid = name.toInt(&isProcess);
        if (!isProcess) continue;
        char target[256];
        const QByteArray input = "/proc/" + name + "/fd/0";
        const ssize_t length = ::readlink(input.constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length) == pipe) readers << pid;
    }
    return readers;
}

// Sends this process's standard error into a file while it lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const QString& file) : saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
    ~StandardErrorCapture() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

private:
    int saved_;
};

// Acts as another user for file access while it lives (the test runs as root).
class EffectiveUser {
public:
    explicit EffectiveUser(uid_t uid) : saved_(::geteuid()) { changed_ = ::seteuid(uid) == 0; }
    ~EffectiveUser() {
        if (changed_) (void)::seteuid(saved_);
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;
    bool changed() const { return changed_; }

private:
    uid_t saved_;
    bool changed_ = false;
};

} // namespace

class TestRunlever : public QObject {
    Q_OBJECT

private:
    Watchdog watchdog_;
    std::unique_ptr<QTemporaryDir> temp_;
    QString commonFolder_; // the all-users folder (with a blank in its path)
    QString binFolder_;    // stand-in commands
    QByteArray savedPath_;
    QByteArray savedConfigDirs_;
    QString savedCwd_;

    QString iniFolder() const { return commonFolder_ + QStringLiteral("/Kalvex/Promaze"); }
    QString iniPath() const { return iniFolder() + QStringLiteral("/FoldwatchService.ini"); }
    QString marker(const QString& name) const { return temp_->filePath(name); }

    void writeStandIn(const QString& name, const QString& body) {
        QFile file(binFolder_ + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther));
    }

    // A script line that waits until the named marker file exists.
    // A test that fails before the release removes its temporary folder,
    // which ends the wait too: no stand-in is left behind looping.
    QString waitFor(const QString& name) const {
        return QStringLiteral("while [ ! -e '%1' ] && [ -d '%2' ]; do /bin/sleep 0.01; done")
            .arg(marker(name), temp_->path());
    }

    void release(const QString& name) {
        QFile file(marker(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase() {
        setApplicationTitle(QString::fromLatin1(runleverApplicationTitle));
        savedPath_ = qgetenv("PATH");
        savedConfigDirs_ = qgetenv("XDG_CONFIG_DIRS");
        savedCwd_ = QDir::currentPath();
    }

    void init() {
        temp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(temp_->isValid());
        // A test case fails at a wait after the patience; one that does not
        // even get there has a subject that hangs.
        watchdog_.arm(QByteArray(QTest::currentTestFunction()) + '(' + QTest::currentDataTag() + ')',
                      QFile::encodeName(temp_->path()), std::chrono::milliseconds(2 * patience));
        commonFolder_ = temp_->filePath(QStringLiteral("all users"));
        binFolder_ = temp_->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(binFolder_));
        qputenv("XDG_CONFIG_DIRS", (commonFolder_ + QStringLiteral(":/nonexistent/second")).toUtf8());
        qputenv("PATH", binFolder_.toUtf8());
    }

    void cleanup() {
        QDir::setCurrent(savedCwd_);
        qputenv("PATH", savedPath_);
        qputenv("XDG_CONFIG_DIRS", savedConfigDirs_);
        temp_.reset();
        watchdog_.disarm();
    }

    void errorReportText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Access denied"
                                << "Access denied.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("before full stop") << "Really!"
                                          << "Really!";
        QTest::newRow("blank") << "trailing "
                               << "trailing ";
        QTest::newRow("comma") << "a,"
                               << "a,";
        QTest::newRow("after full stop") << "folder/"
                                         << "folder/.";
        QTest::newRow("digit") << "Code: 2"
                               << "Code: 2.";
        QTest::newRow("empty") << ""
                               << "";
    }

    void errorReportText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(::errorReportText(message), shown);
    }

    void lineSplitter_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<qsizetype>("maximum");  // bytes in a line; 0: the runner's own
        QTest::addColumn<QStringList>("pieces"); // "text|new" or "text|again"
        QTest::newRow("two lines, second unfinished")
            << QByteArrayList{"one\ntwo"} << qsizetype(0) << QStringList{"one|new", "two|new"};
        QTest::newRow("unfinished line completed later")
            << QByteArrayList{"ab", "c", "d\nnext\n"} << qsizetype(0)
            << QStringList{"ab|new", "abc|again", "abcd|again", "next|new"};
        QTest::newRow("CR LF, also split between pieces")
            << QByteArrayList{"x\r\ny\r", "\nz"} << qsizetype(0) << QStringList{"x|new", "y|new", "y|again", "z|new"};
        QTest::newRow("empty lines") << QByteArrayList{"\n\n", "\n"} << qsizetype(0)
                                     << QStringList{"|new", "|new", "|new"};
        QTest::newRow("UTF-8 split inside a character") << QByteArrayList{"gr\xc3", "\xbc\xc3\x9f\n"} << qsizetype(0)
                                                        << QStringList{"gr\uFFFD|new", "gr\u00fc\u00df|again"};
        // Output without line ends neither grows a line without bound nor
        // hands it over again and again in full.
        QTest::newRow("overlong line goes on as new lines")
            << QByteArrayList{"abcdefghij\n"} << qsizetype(4) << QStringList{"abcd|new", "efgh|new", "ij|new"};
        QTest::newRow("overlong unfinished line") << QByteArrayList{"abc", "def", "gh\n"} << qsizetype(4)
                                                  << QStringList{"abc|new", "abcd|again", "ef|new", "efgh|again"};
        QTest::newRow("no character cut in two")
            << QByteArrayList{"abc\xc3\xbc" "d\n"} << qsizetype(4) << QStringList{"abc|new", "\u00fc" "d|new"};
        QTest::newRow("CR LF after a line of the maximum length")
            << QByteArrayList{"abcd\r", "\nefgh\r\n"} << qsizetype(4)
            << QStringList{"abcd|new", "abcd|again", "efgh|new"};
        QTest::newRow("the runner's maximum: 1,000 bytes")
            << QByteArrayList{QByteArray(2500, 'x') + "\n"} << qsizetype(0)
            << QStringList{QString(1000, 'x') + "|new", QString(1000, 'x') + "|new", QString(500, 'x') + "|new"};
    }

    void lineSplitter() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(qsizetype, maximum);
        QFETCH(QStringList, pieces);
        TOutputLineSplitter splitter = maximum > 0 ? TOutputLineSplitter(maximum) : TOutputLineSplitter();
        QStringList got;
        for (const QByteArray& chunk : chunks)
            for (const auto& piece : splitter.feed(chunk))
                got << piece.text + (piece.startsOnNewLine ? "|new" : "|again");
        QCOMPARE(got, pieces);
    }

    void windowLayoutAndTexts() {
        TForm1 form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Control Promaze Background Service"));
        QCOMPARE(form.size(), QSize(439, 329));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(form.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QCOMPARE(form.font().pixelSize(), 11);

        // The visible wording, with one letter of each marked as its access key.
        QCOMPARE(form.spSkinXFormButton1.text(), QStringLiteral("&Start"));
        QCOMPARE(form.spSkinXFormButton2.text(), QStringLiteral("S&top"));
        QCOMPARE(form.spSkinXFormButton3.text(), QStringLiteral("&Edit"));
        QCOMPARE(form.spSkinXFormButton1.geometry(), QRect(17, 157, 75, 38));
        QCOMPARE(form.spSkinXFormButton2.geometry(), QRect(348, 157, 75, 38));
        QCOMPARE(form.spSkinXFormButton3.geometry(), QRect(347, 54, 75, 38));
        QCOMPARE(form.JvPanel2.geometry(), QRect(17, 196, 403, 115));
        QCOMPARE(form.Shape6.geometry(), QRect(8, 10, 424, 2));
        QCOMPARE(form.Shape5.geometry(), QRect(8, 95, 424, 2));
        QCOMPARE(form.Shape4.geometry(), QRect(6, 317, 425, 2));
        QCOMPARE(form.Label1.text(),
                 QStringLiteral("Service is started automatilly when computer starts. With this software you "
                                "can stop and start service manually. You need to restart service to "
                                "activate changes in FoldwatchService.ini"));
        QCOMPARE(form.Label2.text(),
                 QStringLiteral("File contains configurations which  are started automatically when "
                                "computer starts."));
        QCOMPARE(form.Label3.text(), QStringLiteral("FoldwatchService.ini"));
        QCOMPARE(form.Label6.text(), QStringLiteral("Start and Stop FoldwatchService.exe"));
        QVERIFY(form.Label3.font().bold());
        QVERIFY(form.Label6.font().bold());
        QCOMPARE(form.Label4.text(), iniFolder());
        QVERIFY(form.JvMemo1.isReadOnly());
        QCOMPARE(buttonStates(form), allRestored);
    }

    // First start: the folders are created and the four-line file written; a
    // later start leaves a present file alone, whatever it holds.
    void iniFileWrittenOnceAndLeftAlone() {
        {
            TForm1 form;
            QCOMPARE(form.iniFile(), QFile::encodeName(iniPath()).toStdString());
            QFile file(iniPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), defaultIni);
            QCOMPARE(form.Label4.text(), iniFolder());
            // The folder did not exist yet: it was created, not entered.
            QCOMPARE(QDir::currentPath(), savedCwd_);
        }

        const QByteArray edited = "[workflowstostart]\nconfigFile1=/srv/flows/a.ini\n";
        {
            QFile file(iniPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(edited);
        }
        const QByteArray name = QFile::encodeName(iniPath());
        const utimbuf old{1000000000, 1000000000};
        QCOMPARE(::utime(name.constData(), &old), 0);

        TForm1 form;
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), edited);
        struct stat info {};
        QCOMPARE(::stat(name.constData(), &info), 0);
        QCOMPARE(info.st_mtime, time_t(1000000000));
        QCOMPARE(form.Label4.text(), iniFolder());
        // The folder existed: it is now the current directory, inherited by the commands.
        QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(), QFileInfo(iniFolder()).canonicalFilePath());
    }

    void iniFileCannotBeWritten_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        // "Kalvex" is a file, so the folders cannot be created and the save fails.
        QTest::newRow("parent is a file") << "file in the way"
                                          << "Not a directory";
        // A folder holds the INI file's name: there is no file, and none can be made.
        QTest::newRow("folder at the file's path") << "folder at the file's path"
                                                   << "Is a directory";
        // An ordinary user's first start: the folder cannot be made, and that
        // is the reason given, not the missing folder that follows from it.
        QTest::newRow("folder not writable by the user") << "read-only folder"
                                                         << "Permission denied";
    }

    void iniFileCannotBeWritten() {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        std::unique_ptr<EffectiveUser> ordinaryUser;
        if (obstacle == QLatin1String("folder at the file's path")) {
            QVERIFY(QDir().mkpath(iniPath()));
        } else if (obstacle == QLatin1String("file in the way")) {
            QVERIFY(QDir().mkpath(commonFolder_));
            QFile blocker(commonFolder_ + QStringLiteral("/Kalvex"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(commonFolder_));
            if (::geteuid() == 0) {
                // Root may write anywhere: the form is created as the user
                // "nobody", who may enter the test's folders but not write there.
                QCOMPARE(::chmod(QFile::encodeName(temp_->path()).constData(), 0755), 0);
                ordinaryUser = std::make_unique<EffectiveUser>(65534);
                QVERIFY(ordinaryUser->changed());
            } else {
                QCOMPARE(::chmod(QFile::encodeName(commonFolder_).constData(), 0555), 0);
            }
        }
        MessageBoxCatcher catcher;
        TForm1 form;
        ordinaryUser.reset();
        ::chmod(QFile::encodeName(commonFolder_).constData(), 0755);
        QCOMPARE(catcher.reports.size(), 1);
        QCOMPARE(catcher.reports[0].title, QStringLiteral("Start or Stop Kalvex Directory Service"));
        QCOMPARE(catcher.reports[0].icon, QMessageBox::Critical);
        QCOMPARE(catcher.reports[0].text, QStringLiteral("Cannot create file \"%1\". %2.").arg(iniPath(), reason));
        // The window opens all the same; the folder label keeps its design text.
        QCOMPARE(form.Label4.text(), QStringLiteral("/etc/xdg/Kalvex/Promaze"));
        QCOMPARE(buttonStates(form), allRestored);
        QVERIFY(!QFileInfo(iniPath()).isFile());
    }

    void startAndStop_data() {
        QTest::addColumn<bool>("start");
        QTest::addColumn<QString>("commandLine");
        QTest::newRow("Start") << true << "systemctl start kalvexfoldwatchservice";
        QTest::newRow("Stop") << false << "systemctl stop kalvexfoldwatchservice";
    }

    // The command's merged output reaches the pane, every piece before the
    // termination, which restores all three buttons.
    void startAndStop() {
        QFETCH(bool, start);
        QFETCH(QString, commandLine);
        writeStandIn(QStringLiteral("systemctl"), QStringLiteral("printf 'systemctl %s\\n' \"$*\" >&2\n"
                                                                 "%1\n"
                                                                 "printf 'service %s done' \"$2\"")
                                                      .arg(waitFor(QStringLiteral("go"))));
        TForm1 form;
        form.JvMemo1.setPlainText(QStringLiteral("earlier output"));

        QString atTermination;
        QString statesAtTermination;
        QSignalSpy terminated(&form.JvCreateProcess1, &TCreateProcess::terminated);
        connect(&form.JvCreateProcess1, &TCreateProcess::terminated, &form, [&] {
            atTermination = form.JvMemo1.toPlainText();
            statesAtTermination = buttonStates(form);
        });

        (start ? form.spSkinXFormButton1 : form.spSkinXFormButton2).click();
        QCOMPARE(form.JvCreateProcess1.commandLine(), commandLine);
        QCOMPARE(form.JvMemo1.toPlainText(), QString());
        QCOMPARE(buttonStates(form), QStringLiteral("Start:off/128 Stop:off/128 Edit:on/255"));
        WAIT_COMPARE(memoLines(form), QStringList{commandLine});
        QCOMPARE(buttonStates(form), QStringLiteral("Start:off/128 Stop:off/128 Edit:on/255"));

        release(QStringLiteral("go"));
        WAIT_COMPARE(terminated.count(), 1);
        const QString expected = commandLine + "\nservice kalvexfoldwatchservice done";
        QCOMPARE(atTermination, expected);
        QCOMPARE(statesAtTermination, allRestored);
        QCOMPARE(form.JvMemo1.toPlainText(), expected);
        QVERIFY(!form.JvCreateProcess1.isRunning());
    }

    // However much output waits in the pipe, one turn of the event loop takes
    // a bounded piece of it, and the pane takes that in one insertion: the
    // window is drawn and answers between the pieces.
    void outputTakenABoundedPieceAtATime() {
        // 40,000 bytes of 10-byte lines fit in the pipe at once.
        writeStandIn(QStringLiteral("systemctl"),
                     QStringLiteral("/usr/bin/yes 123456789 | /usr/bin/head -c 40000\n: > '%1'\n%2")
                         .arg(marker(QStringLiteral("written")), waitFor(QStringLiteral("go"))));
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, patience));
        form.spSkinXFormButton1.click();
        // Everything lies in the pipe before the event loop gets a turn.
        const QDeadlineTimer deadline(patience);
        while (!QFileInfo::exists(marker(QStringLiteral("written"))) && !deadline.hasExpired()) QThread::msleep(5);
        QVERIFY(QFileInfo::exists(marker(QStringLiteral("written"))));

        // A timer without interval ticks once in each turn of the loop.
        int pieces = 0, insertions = 0, mostPieces = 0, mostInsertions = 0;
        QTimer turn;
        connect(&turn, &QTimer::timeout, [&] {
            mostPieces = std::max(mostPieces, pieces);
            mostInsertions = std::max(mostInsertions, insertions);
            pieces = insertions = 0;
        });
        connect(&form.JvCreateProcess1, &TCreateProcess::read, [&] { ++pieces; });
        connect(form.JvMemo1.document(), &QTextDocument::contentsChange, [&] { ++insertions; });
        turn.start(0);
        WAIT_COMPARE(memoLines(form).count(QStringLiteral("123456789")), 4000);
        // At most two turns' reads fall between two ticks, as the loop orders its sources.
        const int bound = 2 * (int(TCreateProcess::bytesPerTurn) / 10 + 1);
        QVERIFY2(mostPieces <= bound, qPrintable(QStringLiteral("%1 lines in one turn").arg(mostPieces)));
        QVERIFY2(mostInsertions <= 4, qPrintable(QStringLiteral("%1 insertions in one turn").arg(mostInsertions)));
        release(QStringLiteral("go"));
    }

    // A command that prints a lot: the window goes on answering while the
    // output arrives, the pane keeps its last lines up to its limit, and all
    // that the command printed is there when its end is reported.
    void longOutputShownToItsEnd() {
        writeStandIn(QStringLiteral("systemctl"), QStringLiteral("/usr/bin/seq 1 200000"));
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, patience));
        QSignalSpy terminated(&form.JvCreateProcess1, &TCreateProcess::terminated);
        QString lastAtTermination;
        connect(&form.JvCreateProcess1, &TCreateProcess::terminated, &form,
                [&] { lastAtTermination = memoLines(form).constLast(); });
        form.spSkinXFormButton1.click();
        WAIT_COMPARE(terminated.count(), 1);
        QCOMPARE(lastAtTermination, QStringLiteral("200000"));
        QCOMPARE(form.JvMemo1.blockCount(), TForm1::memoLineLimit);
        QCOMPARE(buttonStates(form), allRestored);
    }

    // Output without end, from the command or from a program that it left
    // running: the window keeps answering and its pane keeps its limit; the
    // command's own end is reported although output goes on; and the window
    // can be closed. (A runner that reads until the pipe is empty never
    // returns to the event loop: the watchdog ends the test.)
    void endlessOutput_data() {
        QTest::addColumn<bool>("commandEnds");
        QTest::newRow("from the command") << false;
        QTest::newRow("from a program the command left running") << true;
    }

    void endlessOutput() {
        QFETCH(bool, commandEnds);
        // A writer as fast as the system allows, for as long as the test's
        // temporary folder is there.
        const QString endless = QStringLiteral(
                                    "/usr/bin/yes 'endless output' &\n"
                                    "while [ -d '%1' ]; do /bin/sleep 0.05; done\n"
                                    "kill $!")
                                    .arg(temp_->path());
        writeStandIn(QStringLiteral("systemctl"),
                     commandEnds ? QStringLiteral("(\n%1\n) &\nexit 0").arg(endless) : endless);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, patience));
        QSignalSpy terminated(&form.JvCreateProcess1, &TCreateProcess::terminated);
        QSignalSpy read(&form.JvCreateProcess1, &TCreateProcess::read);
        form.spSkinXFormButton1.click();

        if (commandEnds) {
            WAIT_COMPARE(terminated.count(), 1);
            QCOMPARE(buttonStates(form), allRestored);
            return;
        }
        WAIT_COMPARE(form.JvMemo1.blockCount(), TForm1::memoLineLimit);
        // Output goes on arriving, and the pane stays at its limit.
        const qsizetype pieces = read.count();
        WAIT_VERIFY(read.count() > pieces + TForm1::memoLineLimit);
        QCOMPARE(form.JvMemo1.blockCount(), TForm1::memoLineLimit);
        QVERIFY(form.JvCreateProcess1.isRunning());
        QCOMPARE(terminated.count(), 0);
        keepScreenshot(form.grab().toImage(), QStringLiteral("Runlever-endless-output.png"));
    }

    // A line that arrives in pieces shows once per piece, as far as it had come.
    void unfinishedLineShownAsItGrows() {
        writeStandIn(QStringLiteral("systemctl"),
                     QStringLiteral("printf 'abc'\n%1\nprintf 'def\\nghi'").arg(waitFor(QStringLiteral("go"))));
        TForm1 form;
        QSignalSpy terminated(&form.JvCreateProcess1, &TCreateProcess::terminated);
        form.spSkinXFormButton1.click();
        WAIT_COMPARE(memoLines(form), QStringList{"abc"});
        release(QStringLiteral("go"));
        WAIT_COMPARE(terminated.count(), 1);
        QCOMPARE(memoLines(form), (QStringList{"abc", "abcdef", "ghi"}));
        QCOMPARE(buttonStates(form), allRestored);
    }

    // Edit alone: the editor gets the INI path as one argument although it
    // holds a blank; the shown command quotes it; the pane keeps its text.
    void editOpensIniFile() {
        writeStandIn(QStringLiteral("xdg-open"),
                     QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n%2")
                         .arg(marker(QStringLiteral("args")), waitFor(QStringLiteral("closed"))));
        TForm1 form;
        form.JvMemo1.setPlainText(QStringLiteral("last command output"));
        QSignalSpy terminated(&form.JvCreateProcess2, &TCreateProcess::terminated);

        form.spSkinXFormButton3.click();
        QCOMPARE(form.JvCreateProcess2.commandLine(), QStringLiteral("xdg-open \"%1\"").arg(iniPath()));
        QCOMPARE(buttonStates(form), QStringLiteral("Start:off/128 Stop:off/128 Edit:off/128"));
        WAIT_VERIFY(QFileInfo(marker(QStringLiteral("args"))).size() > 0);
        QFile args(marker(QStringLiteral("args")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(args.readAll()), iniPath() + "\n");

        release(QStringLiteral("closed"));
        WAIT_COMPARE(terminated.count(), 1);
        QCOMPARE(buttonStates(form), allRestored);
        QCOMPARE(form.JvMemo1.toPlainText(), QStringLiteral("last command output"));
    }

    // Start, then Edit while the command runs: the command's end restores all
    // three buttons although the editor is still open; a second Edit then fails
    // with the busy error and leaves all three dimmed until the editor closes.
    void editWhileCommandRuns() {
        writeStandIn(QStringLiteral("systemctl"), waitFor(QStringLiteral("command")));
        writeStandIn(QStringLiteral("xdg-open"), waitFor(QStringLiteral("editor")));
        TForm1 form;
        QSignalSpy commandEnded(&form.JvCreateProcess1, &TCreateProcess::terminated);
        QSignalSpy editorEnded(&form.JvCreateProcess2, &TCreateProcess::terminated);

        form.spSkinXFormButton1.click();
        form.spSkinXFormButton3.click();
        QCOMPARE(buttonStates(form), QStringLiteral("Start:off/128 Stop:off/128 Edit:off/128"));

        release(QStringLiteral("command"));
        WAIT_COMPARE(commandEnded.count(), 1);
        QCOMPARE(buttonStates(form), allRestored);
        QVERIFY(form.JvCreateProcess2.isRunning());

        MessageBoxCatcher catcher;
        form.spSkinXFormButton3.click();
        QCOMPARE(catcher.reports.size(), 1);
        QCOMPARE(catcher.reports[0].title, QStringLiteral("Start or Stop Kalvex Directory Service"));
        QCOMPARE(catcher.reports[0].text, QStringLiteral("Cannot perform this operation when process is running."));
        QCOMPARE(buttonStates(form), QStringLiteral("Start:off/128 Stop:off/128 Edit:off/128"));

        release(QStringLiteral("editor"));
        WAIT_COMPARE(editorEnded.count(), 1);
        QCOMPARE(buttonStates(form), allRestored);
    }

    // Start, then Edit, and the editor closes first: Start and Stop come back
    // while the command runs; Start then fails busy; the command's end restores.
    void editorClosedBeforeCommandEnds() {
        writeStandIn(QStringLiteral("systemctl"),
                     QStringLiteral("printf 'running\\n'\n%1").arg(waitFor(QStringLiteral("command"))));
        writeStandIn(QStringLiteral("xdg-open"), waitFor(QStringLiteral("editor")));
        TForm1 form;
        QSignalSpy commandEnded(&form.JvCreateProcess1, &TCreateProcess::terminated);
        QSignalSpy editorEnded(&form.JvCreateProcess2, &TCreateProcess::terminated);

        form.spSkinXFormButton1.click();
        WAIT_COMPARE(memoLines(form), QStringList{"running"});
        form.spSkinXFormButton3.click();
        release(QStringLiteral("editor"));
        WAIT_COMPARE(editorEnded.count(), 1);
        QCOMPARE(buttonStates(form), allRestored);
        QVERIFY(form.JvCreateProcess1.isRunning());

        MessageBoxCatcher catcher;
        form.spSkinXFormButton1.click();
        QCOMPARE(catcher.reports.size(), 1);
        QCOMPARE(catcher.reports[0].text, QStringLiteral("Cannot perform this operation when process is running."));
        QCOMPARE(buttonStates(form), QStringLiteral("Start:off/128 Stop:off/128 Edit:on/255"));

        release(QStringLiteral("command"));
        WAIT_COMPARE(commandEnded.count(), 1);
        QCOMPARE(buttonStates(form), allRestored);
        // The failed click had cleared the pane; the running command added nothing since.
        QCOMPARE(form.JvMemo1.toPlainText(), QString());
    }

    // A command that cannot be started is reported with the program's name;
    // the buttons come back at once, and once the program is there a second
    // press works.
    void commandCannotStart_data() {
        QTest::addColumn<bool>("start");
        QTest::addColumn<QString>("standIn"); // empty: no systemctl on PATH at all
        QTest::addColumn<QString>("shown");
        const QString notFound = QStringLiteral("System Error.  Code: 2.\nNo such file or directory.");
        QTest::newRow("Start, not found") << true << QString() << notFound;
        QTest::newRow("Stop, not found") << false << QString() << notFound;
        QTest::newRow("Start, interpreter missing") << true << "#!/nonexistent/interpreter" << notFound;
    }

    void commandCannotStart() {
        QFETCH(bool, start);
        QFETCH(QString, standIn);
        QFETCH(QString, shown);
        if (!standIn.isEmpty()) {
            QFile file(binFolder_ + QStringLiteral("/systemctl"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((standIn + "\n").toUtf8());
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        writeStandIn(QStringLiteral("xdg-open"), QStringLiteral("exit 0"));
        TForm1 form;
        form.JvMemo1.setPlainText(QStringLiteral("earlier output"));

        TSkinXFormButton& pressed = start ? form.spSkinXFormButton1 : form.spSkinXFormButton2;
        {
            MessageBoxCatcher catcher;
            pressed.click();
            QCOMPARE(catcher.reports.size(), 1);
            QCOMPARE(catcher.reports[0].title, QStringLiteral("Start or Stop Kalvex Directory Service"));
            QCOMPARE(catcher.reports[0].icon, QMessageBox::Critical);
            QCOMPARE(catcher.reports[0].text, QStringLiteral("Cannot start program \"systemctl\".\n") + shown);
        }
        QCOMPARE(buttonStates(form), allRestored);
        QCOMPARE(form.JvMemo1.toPlainText(), QString());
        QVERIFY(!form.JvCreateProcess1.isRunning());
        if (QTest::currentDataTag() == QLatin1String("Start, not found"))
            keepScreenshot(form.grab().toImage(), QStringLiteral("Runlever-after-failed-start.png"));

        // The runner raises the platform's system error, with the system's number.
        bool raised = false;
        try {
            form.JvCreateProcess1.run();
        } catch (const EOSError& e) {
            raised = true;
            QCOMPARE(QString::fromLocal8Bit(e.what()) + QLatin1Char('.'), shown);
            QCOMPARE(e.errorCode(), 2);
            QCOMPARE(QString::fromLatin1(e.className()), QStringLiteral("EOSError"));
        }
        QVERIFY(raised);

        QSignalSpy editorEnded(&form.JvCreateProcess2, &TCreateProcess::terminated);
        form.spSkinXFormButton3.click();
        WAIT_COMPARE(editorEnded.count(), 1);
        QCOMPARE(buttonStates(form), allRestored);

        // The cause mended, the same button runs the command.
        writeStandIn(QStringLiteral("systemctl"), QStringLiteral("printf 'systemctl %s\\n' \"$*\""));
        QSignalSpy commandEnded(&form.JvCreateProcess1, &TCreateProcess::terminated);
        pressed.click();
        WAIT_COMPARE(commandEnded.count(), 1);
        QCOMPARE(memoLines(form), QStringList{form.JvCreateProcess1.commandLine()});
        QCOMPARE(buttonStates(form), allRestored);
    }

    // The editor cannot be started while a command runs: Edit comes back,
    // Start and Stop stay dimmed until the command ends.
    void editorCannotStartWhileCommandRuns() {
        writeStandIn(QStringLiteral("systemctl"), waitFor(QStringLiteral("command")));
        TForm1 form;
        QSignalSpy commandEnded(&form.JvCreateProcess1, &TCreateProcess::terminated);
        form.spSkinXFormButton1.click();
        {
            MessageBoxCatcher catcher;
            form.spSkinXFormButton3.click();
            QCOMPARE(catcher.reports.size(), 1);
            QCOMPARE(catcher.reports[0].text,
                     QStringLiteral(
                         "Cannot start program \"xdg-open\".\nSystem Error.  Code: 2.\nNo such file or directory."));
        }
        QCOMPARE(buttonStates(form), QStringLiteral("Start:off/128 Stop:off/128 Edit:on/255"));
        release(QStringLiteral("command"));
        WAIT_COMPARE(commandEnded.count(), 1);
        QCOMPARE(buttonStates(form), allRestored);
    }

    // An opener that ends with a failure of its own (exit status 1 to 4) shows
    // its last message in the pane, below what the pane held, or its exit
    // status when it said nothing; its messages still reach standard error.
    void editorFailureShown_data() {
        QTest::addColumn<QString>("messages"); // what the opener writes to standard error
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("pane");
        const QString noMethod = QStringLiteral("xdg-open: no method available for opening '%1'");
        QTest::newRow("no editor for the file") << "www-browser: not found\n" + noMethod + "\n"
                                                << 3 << QStringList{"last output", noMethod};
        QTest::newRow("message without the file")
            << "/usr/bin/xdg-open: 811: x-terminal-emulator: not found\n"
            << 3
            << QStringList{"last output", "Cannot open \"%1\": /usr/bin/xdg-open: 811: x-terminal-emulator: not found"};
        QTest::newRow("last message without line end")
            << "first\nno editor for %1" << 1 << QStringList{"last output", "no editor for %1"};
        QTest::newRow("trailing blank lines") << "no editor for %1\n\n  \n"
                                              << 4 << QStringList{"last output", "no editor for %1"};
        QTest::newRow("failure without a message")
            << "" << 2
            << QStringList{"last output",
                           "Cannot open \"%1\": xdg-open ended with exit status 2: one of the files passed on the "
                           "command line did not exist"};
        QTest::newRow("no tool, without a message")
            << "" << 3
            << QStringList{"last output",
                           "Cannot open \"%1\": xdg-open ended with exit status 3: a required tool could not be found"};
        QTest::newRow("success with warnings") << "warning: slow start\n" << 0 << QStringList{"last output"};
        // An opener that waited for the editor hands on the editor's exit
        // status: the file was shown, whatever the editor said.
        QTest::newRow("the editor's own failure") << "Warning: Missing charsets in String to FontSet conversion\n"
                                                  << 5 << QStringList{"last output"};
        QTest::newRow("the editor ended by a signal") << "Interrupted\n" << 130 << QStringList{"last output"};
        QTest::newRow("the editor's exit status without a word") << "" << 42 << QStringList{"last output"};
    }

    void editorFailureShown() {
        QFETCH(QString, messages);
        QFETCH(int, exitCode);
        QFETCH(QStringList, pane);
        for (QString& line : pane) line.replace(QStringLiteral("%1"), iniPath());
        messages.replace(QStringLiteral("%1"), iniPath());
        QFile messageFile(marker(QStringLiteral("messages")));
        QVERIFY(messageFile.open(QIODevice::WriteOnly));
        messageFile.write(messages.toUtf8());
        messageFile.close();
        writeStandIn(
            QStringLiteral("xdg-open"),
            QStringLiteral("/bin/cat '%1' >&2\nexit %2").arg(marker(QStringLiteral("messages"))).arg(exitCode));
        TForm1 form;
        form.JvMemo1.setPlainText(QStringLiteral("last output"));
        QSignalSpy ended(&form.JvCreateProcess2, &TCreateProcess::terminated);
        {
            const StandardErrorCapture captured(marker(QStringLiteral("stderr")));
            form.spSkinXFormButton3.click();
            WAIT_COMPARE(ended.count(), 1);
        }
        QCOMPARE(ended[0][0].toInt(), exitCode);
        QCOMPARE(memoLines(form), pane);
        QCOMPARE(buttonStates(form), allRestored);
        QCOMPARE(readBytes(QFile::encodeName(marker(QStringLiteral("stderr")))), messages.toUtf8());
        if (QTest::currentDataTag() == QLatin1String("no editor for the file")) {
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form, patience));
            keepScreenshot(form.grab().toImage(), QStringLiteral("Runlever-no-editor.png"));
        }
    }

    // Closing the window ends the program at once; a command still running goes on.
    void commandOutlivesTheWindow() {
        writeStandIn(QStringLiteral("systemctl"),
                     QStringLiteral("printf 'running\\n'\n%1\n: > '%2'")
                         .arg(waitFor(QStringLiteral("go")), marker(QStringLiteral("finished"))));
        {
            TForm1 form;
            form.spSkinXFormButton1.click();
            WAIT_COMPARE(memoLines(form), QStringList{"running"});
        }
        release(QStringLiteral("go"));
        WAIT_VERIFY(QFileInfo::exists(marker(QStringLiteral("finished"))));
    }

    // The window closes while the command (or the editor) still writes: its
    // further output is not shown, but it is not ended by that and finishes
    // its work. The editor's messages still reach standard error.
    void programWritesOnAfterWindowCloses_data() {
        QTest::addColumn<bool>("editor");
        QTest::newRow("command") << false;
        QTest::newRow("editor") << true;
    }

    void programWritesOnAfterWindowCloses() {
        QFETCH(bool, editor);
        const QString redirect = editor ? QStringLiteral(" >&2") : QString();
        writeStandIn(
            editor ? QStringLiteral("xdg-open") : QStringLiteral("systemctl"),
            QStringLiteral("output=$(/usr/bin/readlink /proc/$$/fd/%7)\n"
                           "printf '%s' \"$output\" > '%1.part' && /bin/mv '%1.part' '%1'\n"
                           "while [ ! -e '%2' ] && [ -d '%5' ]; do printf 'waiting\\n'%6; /bin/sleep 0.2; done\n"
                           "i=0\n"
                           "while [ $i -lt 10 ]; do\n"
                           "  printf 'line %s after the window closed\\n' $i%6\n"
                           "  echo $i > '%3'\n"
                           "  /bin/sleep 0.2\n"
                           "  i=$((i + 1))\n"
                           "done\n"
                           ": > '%4'")
                .arg(marker(QStringLiteral("started")), marker(QStringLiteral("closed")),
                     marker(QStringLiteral("written")), marker(QStringLiteral("done")), temp_->path(), redirect,
                     editor ? QStringLiteral("2") : QStringLiteral("1")));
        {
            const StandardErrorCapture captured(marker(QStringLiteral("stderr")));
            TForm1 form;
            (editor ? form.spSkinXFormButton3 : form.spSkinXFormButton1).click();
            WAIT_VERIFY(QFileInfo::exists(marker(QStringLiteral("started"))));
        }
        // What reads the output now has a name of its own, with the command:
        // it does not pass for the panel in a process list.
        const QByteArray pipe = readBytes(QFile::encodeName(marker(QStringLiteral("started")))).trimmed();
        QVERIFY2(pipe.startsWith("pipe:"), pipe.constData());
        QList<pid_t> readers;
        WAIT_VERIFY(!(readers = readersOf(pipe)).isEmpty());
        QCOMPARE(readers.size(), 1);
        QCOMPARE(processFile(readers[0], "comm"), QByteArray("runlever-drain\n"));
        QCOMPARE(commandLineOf(readers[0]),
                 editor ? QStringLiteral("runlever-drain: messages of xdg-open \"%1\"").arg(iniPath())
                        : QStringLiteral("runlever-drain: output of systemctl start kalvexfoldwatchservice"));
        release(QStringLiteral("closed")); // the reader of its output is gone by now
        const auto written = [this] {
            return QString::fromUtf8(readBytes(QFile::encodeName(marker(QStringLiteral("written"))))).trimmed();
        };
        WAIT_VERIFY2(
            QFileInfo::exists(marker(QStringLiteral("done"))),
            qPrintable(
                QStringLiteral("it did not finish its work after the window closed; the last line it wrote then: '%1'")
                    .arg(written())));
        QCOMPARE(written(), QStringLiteral("9"));
        if (editor) {
            const QByteArray lastLine = "line 9 after the window closed\n";
            WAIT_VERIFY(readBytes(QFile::encodeName(marker(QStringLiteral("stderr")))).endsWith(lastLine));
        }
    }

    // The window as drawn: its size, every text readable on its background,
    // and a dimmed button drawn unlike an enabled one. Kept as a PNG.
    void screenshot() {
        TForm1 form;
        form.JvMemo1.setPlainText(QStringLiteral("systemctl start kalvexfoldwatchservice\nservice started"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, patience));
        const QImage image = form.grab().toImage();
        keepScreenshot(image, QStringLiteral("Runlever.png"));

        QCOMPARE(image.size() / image.devicePixelRatio(), QSize(439, 329));
        const std::pair<const char*, QWidget*> texts[] = {{"Label1", &form.Label1},
                                                          {"Label2", &form.Label2},
                                                          {"Label3", &form.Label3},
                                                          {"Label4", &form.Label4},
                                                          {"Label6", &form.Label6},
                                                          {"memo", &form.JvMemo1},
                                                          {"Start", &form.spSkinXFormButton1},
                                                          {"Stop", &form.spSkinXFormButton2},
                                                          {"Edit", &form.spSkinXFormButton3}};
        for (const auto& [name, widget] : texts) {
            QRect area(widget->mapTo(&form, QPoint(0, 0)), widget->size());
            if (qobject_cast<QPushButton*>(widget)) area.adjust(3, 3, -3, -3); // inside the frame
            const TextContrast measured = measureText(image, area);
            QVERIFY2(measured.readablePixels >= 20,
                     qPrintable(QStringLiteral("%1: best contrast %2:1").arg(QLatin1String(name)).arg(measured.best)));
        }

        const QRect startButton(17, 157, 75, 38);
        const QImage before = image.copy(startButton);
        QVERIFY(before.pixel(37, 19) != image.pixel(5, 150)); // the button shows on its background
        form.spSkinXFormButton1.setEnabled(false);
        form.spSkinXFormButton1.setAlphaBlendValue(128);
        const QImage dimmed = form.grab().toImage().copy(startButton);
        QVERIFY(dimmed != before.convertToFormat(dimmed.format()));
    }

    void errorBoxIsReadable_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("screenshot");
        // Edit on a machine without the editor launcher.
        QTest::newRow("launcher missing")
            << QString() << "Cannot start program \"xdg-open\".\nSystem Error.  Code: 2.\nNo such file or directory."
            << "error-box.png";
        // A text much shorter than the title.
        QTest::newRow("short text") << "Busy"
                                    << "Busy."
                                    << "error-box-short.png";
    }

    // An error box over the panel keeps the platform's readable look, and is
    // wide enough for its title next to the window's icon and buttons.
    void errorBoxIsReadable() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(QString, screenshot);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, patience));
        MessageBoxCatcher catcher;
        if (message.isEmpty())
            form.spSkinXFormButton3.click(); // PATH holds no xdg-open
        else
            showErrorReport(Exception(message.toStdString()), &form);
        QCOMPARE(catcher.reports.size(), 1);
        const MessageBoxCatcher::Report& report = catcher.reports[0];
        QCOMPARE(report.text, shown);
        keepScreenshot(report.drawn, screenshot);

        const TextContrast measured = measureText(report.drawn, report.textArea);
        QVERIFY2(measured.readablePixels >= 50, qPrintable(QStringLiteral("best contrast %1:1, %2 readable pixels")
                                                               .arg(measured.best)
                                                               .arg(measured.readablePixels)));
        QFont titleFont = report.font;
        titleFont.setBold(true);
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(report.title);
        QVERIFY2(report.drawn.width() / report.drawn.devicePixelRatio() >= titleWidth + 100,
                 qPrintable(QStringLiteral("box %1 wide, title %2").arg(report.drawn.width()).arg(titleWidth)));
    }

    // A long INI folder shows its start and its end in the label, and whole as its tooltip.
    void longIniFolder() {
        QString common = temp_->path();
        while (common.size() < 200) common += QStringLiteral("/a-rather-long-folder-name");
        qputenv("XDG_CONFIG_DIRS", common.toUtf8());
        TForm1 form;
        const QString folder = common + QStringLiteral("/Kalvex/Promaze");
        QCOMPARE(form.Label4.toolTip(), folder);
        const QString shown = form.Label4.text();
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith(folder.left(8)) && shown.endsWith(QStringLiteral("/Promaze")), qPrintable(shown));
        QVERIFY(form.Label4.fontMetrics().horizontalAdvance(shown) <= form.Label4.width());
        QVERIFY(form.Label4.geometry().right() < form.width() - 1);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, patience));
        keepScreenshot(form.grab().toImage(), QStringLiteral("Runlever-long-folder.png"));
    }

    // The text of an error box can be copied from the keyboard: Tab reaches
    // it with all of it selected, the arrow keys with Shift select a part,
    // Ctrl+C copies; Return still closes the box from there.
    void errorBoxCopiedByKeyboard() {
        const QString message = QStringLiteral(
            "Cannot create file \"/etc/xdg/Kalvex/Promaze/FoldwatchService.ini\". "
            "Permission denied");
        const QString shown = message + QLatin1Char('.');
        QClipboard* clipboard = QGuiApplication::clipboard();
        QString focusAtOpen, copiedWhole, copiedPart;
        bool closedByReturn = false;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            poll.stop();
            QApplication::setActiveWindow(box);
            const auto focused = [] { return QApplication::focusWidget(); };
            focusAtOpen = focused() ? focused()->metaObject()->className() : QStringLiteral("nothing");
            QTest::keyClick(focused(), Qt::Key_Tab);
            clipboard->clear();
            QTest::keyClick(focused(), Qt::Key_C, Qt::ControlModifier);
            copiedWhole = clipboard->text();
            QTest::keyClick(focused(), Qt::Key_End, Qt::ControlModifier);
            for (int i = 0; i < 7; ++i) QTest::keyClick(focused(), Qt::Key_Left, Qt::ShiftModifier);
            QTest::keyClick(focused(), Qt::Key_C, Qt::ControlModifier);
            copiedPart = clipboard->text();
            QTest::keyClick(focused(), Qt::Key_Return);
            closedByReturn = !box->isVisible();
            if (!closedByReturn) box->done(QMessageBox::Ok);
        });
        poll.start();
        TForm1 form;
        form.show();
        showErrorReport(Exception(message.toStdString()), &form);
        QCOMPARE(focusAtOpen, QStringLiteral("QPushButton")); // Return and Space press OK at once
        QCOMPARE(copiedWhole, shown);
        QCOMPARE(copiedPart, QStringLiteral("denied."));
        QVERIFY(closedByReturn);
    }

    // A path with a name too long to be made: the error box wraps it anywhere,
    // shows it whole, and lets it be selected for copying.
    void errorBoxWithLongName() {
        const QString common = temp_->filePath(QString(300, QLatin1Char('n')));
        qputenv("XDG_CONFIG_DIRS", common.toUtf8());
        MessageBoxCatcher catcher;
        TForm1 form;
        QCOMPARE(catcher.reports.size(), 1);
        const MessageBoxCatcher::Report& report = catcher.reports[0];
        QCOMPARE(report.text, QStringLiteral("Cannot create file \"%1/Kalvex/Promaze/FoldwatchService.ini\". "
                                             "File name too long.")
                                  .arg(common));
        keepScreenshot(report.drawn, QStringLiteral("error-box-long-name.png"));
        QVERIFY(report.textInteraction & Qt::TextSelectableByMouse);
        const QRect box(QPoint(0, 0), report.drawn.size() / report.drawn.devicePixelRatio());
        QVERIFY2(box.contains(report.textArea),
                 qPrintable(QStringLiteral("text %1 wide, box %2 wide").arg(report.textArea.width()).arg(box.width())));
        // The whole text, wrapped anywhere, fits where the box puts it.
        const QRect needed =
            QFontMetrics(report.font)
                .boundingRect(QRect(QPoint(0, 0), report.textArea.size()), Qt::TextWrapAnywhere, report.text);
        QVERIFY2(needed.height() <= report.textArea.height() && needed.width() <= report.textArea.width(),
                 qPrintable(QStringLiteral("needs %1x%2, has %3x%4")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(report.textArea.width())
                                .arg(report.textArea.height())));
    }

    // The three buttons take focus in reading order (Edit, Start, Stop), show
    // it, and Space, Return, Enter and their access keys press them.
    void keyboard() {
        writeStandIn(QStringLiteral("systemctl"), QStringLiteral("exit 0"));
        writeStandIn(QStringLiteral("xdg-open"), QStringLiteral("exit 0"));
        TForm1 form;
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form, patience));
        TSkinXFormButton* const start = &form.spSkinXFormButton1;
        TSkinXFormButton* const stop = &form.spSkinXFormButton2;
        TSkinXFormButton* const edit = &form.spSkinXFormButton3;

        QCOMPARE(QApplication::focusWidget(), edit);
        QWidget* const pane = &form.JvMemo1;
        const QList<QWidget*> forward = {start, stop, pane, edit, start};
        for (QWidget* expected : forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        const QList<QWidget*> backward = {edit, pane, stop, start};
        for (QWidget* expected : backward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), expected);
        }

        // Focus shows as a ring that stands out from the unfocused button (3:1).
        const QRect startArea = start->geometry();
        start->setFocus();
        const QImage focused = form.grab(startArea).toImage().convertToFormat(QImage::Format_RGB32);
        stop->setFocus();
        const QImage unfocused = form.grab(startArea).toImage().convertToFormat(QImage::Format_RGB32);
        keepScreenshot(form.grab().toImage(), QStringLiteral("Runlever-focus.png"));
        int ringPixels = 0;
        for (int y = 0; y < focused.height(); ++y)
            for (int x = 0; x < focused.width(); ++x)
                if (contrast(focused.pixel(x, y), unfocused.pixel(x, y)) >= 3.0) ++ringPixels;
        QVERIFY2(ringPixels >= 2 * (startArea.width() + startArea.height()), qPrintable(QString::number(ringPixels)));

        // Each way of pressing, on the focused button or by its access key,
        // runs that button's command; its end restores the buttons.
        struct Press {
            TSkinXFormButton* button;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            TCreateProcess* runner;
        };
        const Press presses[] = {
            {start, Qt::Key_Space, Qt::NoModifier, &form.JvCreateProcess1},
            {stop, Qt::Key_Return, Qt::NoModifier, &form.JvCreateProcess1},
            {edit, Qt::Key_Enter, Qt::KeypadModifier, &form.JvCreateProcess2},
            {start, Qt::Key_S, Qt::AltModifier, &form.JvCreateProcess1},
            {stop, Qt::Key_T, Qt::AltModifier, &form.JvCreateProcess1},
            {edit, Qt::Key_E, Qt::AltModifier, &form.JvCreateProcess2},
        };
        for (const Press& press : presses) {
            const bool accessKey = press.modifiers & Qt::AltModifier;
            const QString what = QStringLiteral("%1 by %2")
                                     .arg(press.button->text(), QKeySequence(press.key | press.modifiers).toString());
            QWidget* const place = accessKey ? edit : press.button;
            place->setFocus();
            QSignalSpy clicked(press.button, &QAbstractButton::clicked);
            QSignalSpy ended(press.runner, &TCreateProcess::terminated);
            QTest::keyClick(QApplication::focusWidget(), press.key, press.modifiers);
            // An access key presses its button a moment later, as a click shown on screen.
            WAIT_VERIFY2(clicked.count() == 1, qPrintable(what));
            WAIT_COMPARE(ended.count(), 1);
            QCOMPARE(buttonStates(form), allRestored);
            // The keyboard user keeps their place: the focused button has the focus again.
            QVERIFY2(QApplication::focusWidget() == place,
                     qPrintable(what + QStringLiteral(": focus on ") +
                                (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "nothing")));
        }
    }

    // Start or Stop pressed from the keyboard: when the command ends, the
    // focus is back on the pressed button, unless the user moved it meanwhile.
    void focusAfterCommandEnds_data() {
        QTest::addColumn<bool>("start");
        QTest::addColumn<QString>("meanwhile"); // what the user does while the command runs
        QTest::newRow("Start") << true << "";
        QTest::newRow("Stop") << false << "";
        QTest::newRow("Start, focus moved on by Tab meanwhile") << true << "Tab";
        // The focus already waits in the pane while the buttons are dimmed;
        // a click there is the user's choice all the same.
        QTest::newRow("Start, click into the pane meanwhile") << true << "click into the pane";
        QTest::newRow("Stop, click into the pane meanwhile") << false << "click into the pane";
    }

    void focusAfterCommandEnds() {
        QFETCH(bool, start);
        QFETCH(QString, meanwhile);
        writeStandIn(QStringLiteral("systemctl"),
                     QStringLiteral("printf 'running\\n'\n%1").arg(waitFor(QStringLiteral("command"))));
        TForm1 form;
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form, patience));
        TSkinXFormButton& pressed = start ? form.spSkinXFormButton1 : form.spSkinXFormButton2;
        QSignalSpy ended(&form.JvCreateProcess1, &TCreateProcess::terminated);
        pressed.setFocus();
        QTest::keyClick(&pressed, Qt::Key_Space);
        WAIT_COMPARE(memoLines(form), QStringList{"running"});
        QWidget* expected = &pressed;
        if (meanwhile == QLatin1String("Tab")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            expected = QApplication::focusWidget();
        } else if (meanwhile == QLatin1String("click into the pane")) {
            QTest::mouseClick(form.JvMemo1.viewport(), Qt::LeftButton, {}, QPoint(20, 5));
            QCOMPARE(QApplication::focusWidget(), &form.JvMemo1);
            expected = &form.JvMemo1;
        }
        release(QStringLiteral("command"));
        WAIT_COMPARE(ended.count(), 1);
        QCOMPARE(QApplication::focusWidget(), expected);
        if (meanwhile.isEmpty())
            keepScreenshot(form.grab().toImage(),
                           QStringLiteral("Runlever-focus-after-%1.png").arg(start ? "start" : "stop"));
    }

    // The output pane takes the focus after the buttons; the keyboard scrolls
    // it and cannot change its text.
    void outputPaneByKeyboard() {
        TForm1 form;
        QStringList lines;
        for (int i = 1; i <= 200; ++i) lines << QStringLiteral("output line %1").arg(i);
        form.JvMemo1.setPlainText(lines.join(QLatin1Char('\n')));
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form, patience));
        form.spSkinXFormButton2.setFocus();
        QTest::keyClick(&form.spSkinXFormButton2, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &form.JvMemo1);
        const QScrollBar* bar = form.JvMemo1.verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        QVERIFY(bar->maximum() > 0);

        struct Step {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* where; // "end", "start", "up" (above where it was), "down"
        };
        const Step steps[] = {{Qt::Key_End, Qt::ControlModifier, "end"},  {Qt::Key_PageUp, Qt::NoModifier, "up"},
                              {Qt::Key_Up, Qt::NoModifier, "up"},         {Qt::Key_Home, Qt::ControlModifier, "start"},
                              {Qt::Key_PageDown, Qt::NoModifier, "down"}, {Qt::Key_Down, Qt::NoModifier, "down"}};
        for (const Step& step : steps) {
            const int before = bar->value();
            QTest::keyClick(&form.JvMemo1, step.key, step.modifiers);
            const QString what = QKeySequence(step.key | step.modifiers).toString();
            const QString where = QLatin1String(step.where);
            if (where == QLatin1String("end")) QCOMPARE(bar->value(), bar->maximum());
            if (where == QLatin1String("start")) QCOMPARE(bar->value(), 0);
            if (where == QLatin1String("up")) QVERIFY2(bar->value() < before, qPrintable(what));
            if (where == QLatin1String("down")) QVERIFY2(bar->value() > before, qPrintable(what));
        }
        keepScreenshot(form.grab().toImage(), QStringLiteral("Runlever-pane-focus.png"));
        QTest::keyClicks(&form.JvMemo1, QStringLiteral("x"));
        QTest::keyClick(&form.JvMemo1, Qt::Key_Backspace);
        QCOMPARE(form.JvMemo1.toPlainText(), lines.join(QLatin1Char('\n')));
        QTest::keyClick(&form.JvMemo1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &form.spSkinXFormButton3);
    }

    // A folder name that is not valid text: the folders, the file, the current
    // directory and the editor's argument all use the one real name.
    void pathsKeepTheirBytes() {
        const QByteArray common = QFile::encodeName(temp_->path()) + "/caf\xe9 all"; // Latin-1: not UTF-8
        const QByteArray folder = common + "/Kalvex/Promaze";
        const QByteArray ini = folder + "/FoldwatchService.ini";
        qputenv("XDG_CONFIG_DIRS", common + ":/nonexistent/second");
        const TreeRemover removeAtEnd(common);
        writeStandIn(QStringLiteral("xdg-open"),
                     QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'")
                         .arg(marker(QStringLiteral("args"))));
        {
            MessageBoxCatcher catcher;
            TForm1 form;
            QCOMPARE(catcher.reports.size(), 0);
            QCOMPARE(form.iniFile(), ini.toStdString());
            QCOMPARE(readBytes(ini), defaultIni);
            // No second folder under a changed name.
            QCOMPARE(entriesOf(QFile::encodeName(temp_->path())), (std::set<QByteArray>{"bin", "caf\xe9 all"}));

            QSignalSpy ended(&form.JvCreateProcess2, &TCreateProcess::terminated);
            form.spSkinXFormButton3.click();
            WAIT_COMPARE(ended.count(), 1);
            QCOMPARE(readBytes(QFile::encodeName(marker(QStringLiteral("args")))), ini + "\n");
        }
        // A later start finds the file and enters its folder.
        TForm1 form;
        QCOMPARE(readBytes(ini), defaultIni);
        char cwd[4096];
        QVERIFY(::getcwd(cwd, sizeof cwd) != nullptr);
        QCOMPARE(QByteArray(cwd), folder);
    }

    // What the panel starts is installed on the machine (by scripts/install-deps).
    void toolsItRunsAreInstalled() {
        const QStringList path = QString::fromLocal8Bit(savedPath_).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString& tool : {QStringLiteral("systemctl"), QStringLiteral("xdg-open")})
            QVERIFY2(!QStandardPaths::findExecutable(tool, path).isEmpty(), qPrintable(tool));
    }

    // The program itself: it opens its window and writes the INI file at start.
    void programWritesIniFileAndRuns() {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KALVEX_RUNLEVER_BIN), {});
        QVERIFY(program.waitForStarted(patience));
        WAIT_VERIFY(QFileInfo(iniPath()).size() == defaultIni.size());
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        QVERIFY(program.waitForFinished(patience));
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), defaultIni);
    }
};

QTEST_MAIN(TestRunlever)
#include "test_runlever.moc"
