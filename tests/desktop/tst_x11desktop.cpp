// The window on a real X server: Xvfb, which runs no compositor. Without one
// a translucent window's transparent pixels show black; the frame and the
// cards must not. The test also plays a compositor (it owns _NET_WM_CM_S0)
// and a tray host that appears after the window (it owns
// _NET_SYSTEM_TRAY_S0), as a desktop panel starting late would. And it
// opens the collected log's folder and the package dialog through X11's own
// platform services, as on a desktop.

#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "SimDongle.h"
#include "TestHome.h"
#include "TipDialog.h"
#include "TipWatcher.h"
#include "WindowFrame.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Process id of the X server, shared by startXvfb() and stopXvfb(). It stays -1 when Xvfb was not
// found or the pipe could not be made, and a failed fork() also leaves -1, so stopXvfb() then has
// nothing to end.
pid_t serverPid = -1;

// Starts Xvfb on a free display with a white root window; returns the
// display name, or an empty one when Xvfb is missing or did not start.
QByteArray startXvfb()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty())
        return {};
    // Xvfb writes the number of the display it picked to the descriptor named by -displayfd. The
    // pipe has no close-on-exec flag, so its write end survives execl() under the same number.
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const QByteArray path = QFile::encodeName(program);
    const QByteArray fd = QByteArray::number(fds[1]);
    serverPid = fork();
    // Between fork() and execl() the child makes only plain system calls; the path and the
    // descriptor's text were prepared before the fork. _exit() leaves without running the exit
    // handlers the child inherited from the test.
    if (serverPid == 0) {
        close(fds[0]);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        execl(path.constData(), "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x1024x24", "-wr",
            "-nolisten", "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent must give up its own write end. Otherwise, if Xvfb ended without writing a
    // number, read() would wait forever instead of reporting end of file.
    close(fds[1]);
    QByteArray number;
    char c = 0;
    // Blocks until Xvfb has written its whole line, which also means that the server is ready for
    // clients. A line "99" gives ":99"; end of file before any digit gives an empty name.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.isEmpty() ? QByteArray() : ":" + number;
}

// Ends the server and reaps it, so that neither it nor a zombie outlives the test. It also covers
// a child that ended early without giving a display: waitpid() collects that one too.
void stopXvfb()
{
    if (serverPid > 0) {
        kill(serverPid, SIGTERM);
        waitpid(serverPid, nullptr, 0);
    }
}

// Asks the server for the number of an atom and waits for the reply. The 0 is only_if_exists, so
// an unknown name is created rather than refused; XCB_ATOM_NONE comes back only when there is no
// reply.
xcb_atom_t atom(xcb_connection_t *c, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// Another X client owning a selection, as a compositor or a tray host does.
class SelectionOwner
{
public:
    // Takes the selection with a connection of its own, so that to Qt it looks like another
    // program. The 1 x 1 window is never mapped; it exists because a selection must be owned by a
    // window. The flush is needed because xcb only queues the request.
    explicit SelectionOwner(const QByteArray &selection)
    {
        connection = xcb_connect(nullptr, nullptr);
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        selectionAtom = atom(connection, selection);
        xcb_set_selection_owner(connection, window, selectionAtom, XCB_CURRENT_TIME);
        xcb_flush(connection);
    }
    // Closing the connection makes the server destroy the window, and a selection whose owner
    // window is gone has no owner any more. The scope of the object is therefore the time the
    // compositor or tray host "runs".
    ~SelectionOwner() { xcb_disconnect(connection); }

    // Announces the new owner on the root window, as a tray host must.
    void announce()
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = screen->root;
        event.type = atom(connection, "MANAGER");
        // The layout of a MANAGER message: the time, the selection taken, and the window that owns
        // it. It goes to clients that selected StructureNotify on the root window, which is how a
        // program already running learns of a late tray host.
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = selectionAtom;
        event.data.data32[2] = window;
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<char *>(&event));
        xcb_flush(connection);
    }

    // True once a client asked this tray to dock its icon.
    bool dockRequested()
    {
        const xcb_atom_t opcode = atom(connection, "_NET_SYSTEM_TRAY_OPCODE");
        // Drains what has arrived without waiting, so the caller has to poll. A dock request is
        // sent with SendEvent, which sets the top bit of response_type; the mask 0x7f removes it
        // before the comparison.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == opcode && message->data.data32[1] == 0) // SYSTEM_TRAY_REQUEST_DOCK
                    docked = true;
            }
            std::free(event);
        }
        return docked;
    }

private:
    xcb_connection_t *connection = nullptr;
    xcb_screen_t *screen = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t selectionAtom = XCB_ATOM_NONE;
    // Remembers a dock request across calls, since the event itself is taken off the queue by the
    // call that sees it.
    bool docked = false;
};

// The screen's pixels under a window, as the X server shows them.
QImage onScreen(const QWidget *widget)
{
    // Window 0 stands for the whole screen, so the rectangle is cut from what the server really
    // shows, shape and neighbours included. Rendering the widget itself would not reveal
    // transparent pixels that turn black.
    const QRect r = widget->frameGeometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// Counts near-black as black, but only when all three channels are low: (47, 47, 47) is black,
// while (48, 47, 47) and a dark blue (0, 0, 60) are not.
bool isBlack(QRgb pixel)
{
    return qRed(pixel) < 48 && qGreen(pixel) < 48 && qBlue(pixel) < 48;
}

// Black pixels in a band `width` wide along the image's edge.
int blackInEdge(const QImage &image, int width)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Each pixel is tested once, so corners are not counted twice. When the band is as
            // wide as the image, every pixel belongs to it; cardCornersWithoutCompositor() uses
            // that to check whole 12 x 12 squares.
            const bool edge = x < width || y < width || x >= image.width() - width || y >= image.height() - width;
            if (edge && isBlack(image.pixel(x, y)))
                ++count;
        }
    }
    return count;
}

// The X connection of this test, for looking at other programs' windows.
xcb_connection_t *x()
{
    // Opened at the first call and kept until the process ends. That first call must come after
    // main() has set DISPLAY, because a null name makes xcb_connect() read it from there.
    static xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    return connection;
}

// Reads one 32-bit value. A window without the property, a property of another type, or a window
// that has just gone yields 0, so callers need no error handling of their own.
quint32 cardinalProperty(xcb_window_t window, const QByteArray &name)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        x(), xcb_get_property(x(), 0, window, atom(x(), name), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    quint32 value = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
        value = *static_cast<const quint32 *>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// Viewable means that the window and its ancestors are mapped. A destroyed window gives no reply
// and counts as not mapped, so waiting for false works whether a program hides its window or
// destroys it.
bool isMapped(xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *reply
        = xcb_get_window_attributes_reply(x(), xcb_get_window_attributes(x(), window), nullptr);
    const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return mapped;
}

// The largest mapped top-level window of process `pid` (no window manager
// runs, so top-levels are the root's children), or 0.
xcb_window_t shownWindowOf(qint64 pid)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x())).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x(), xcb_query_tree(x(), root), nullptr);
    if (!tree)
        return 0;
    xcb_window_t found = 0;
    int largest = 0;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (cardinalProperty(children[i], "_NET_WM_PID") != quint32(pid) || !isMapped(children[i]))
            continue;
        // A window can vanish between the tree query and this one. Without a reply its area is 0,
        // which never beats `largest`, so it cannot be returned. Taking the largest passes over
        // small helper windows of the same process.
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(x(), xcb_get_geometry(x(), children[i]), nullptr);
        const int area = geometry ? geometry->width * geometry->height : 0;
        std::free(geometry);
        if (area > largest) {
            largest = area;
            found = children[i];
        }
    }
    std::free(tree);
    return found;
}

// What a window manager sends when the user closes a window.
void sendCloseRequest(xcb_window_t window)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(x(), "WM_PROTOCOLS");
    event.data.data32[0] = atom(x(), "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events that client selected. The program then sees an ordinary request to
    // close, which it may answer by hiding, and is not cut off from the server.
    xcb_send_event(x(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char *>(&event));
    xcb_flush(x());
}

} // namespace

// Each test builds the windows it needs under the desktop conditions it sets up itself: no
// compositor and no tray host unless a SelectionOwner lives in its scope. The tests share one X
// server and one QApplication, so what a test leaves behind would be seen by the next.
class X11DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void compositorCheck();
    void opaqueFrameWithoutCompositor();
    void cardCornersWithoutCompositor_data();
    void cardCornersWithoutCompositor();
    void trayIconWhenTrayHostStartsLater();
    void secondStartShowsWindowFromTray();
    void logFolderThroughTheDesktop_data();
    void logFolderThroughTheDesktop();
    void fileDialogOnTheScreen();

private:
    // Declared before `window`, so it is set up first and destroyed last: a window held there
    // never outlives the home it works in.
    TestHome home { TestHome::Data | TestHome::Config | TestHome::WorkingDirectory };
    // A member rather than a local, so that cleanup() destroys it even when a failed check returns
    // from the test early.
    std::unique_ptr<MainWindow> window;
};

// A skip here skips all tests of the class. The platform is "xcb" only if main() got a display
// from startXvfb(); otherwise the application runs on "offscreen", where these checks mean
// nothing.
void X11DesktopTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Xvfb is not installed (apt-get install xvfb)");
    QVERIFY(home.isValid());
}

void X11DesktopTest::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

// The window goes first, so it is no longer there to react when the simulated bus is emptied.
void X11DesktopTest::cleanup()
{
    window.reset();
    sim::Bus::instance().reset();
}

// Checks the answer before, during and after a compositor's life. The inner block matters: at its
// end the window goes first, then the owner's connection, and the selection is free again for the
// last check.
void X11DesktopTest::compositorCheck()
{
    QVERIFY(!compositorRunning());
    {
        SelectionOwner compositor("_NET_WM_CM_S0");
        QVERIFY(compositorRunning());
        // With a compositor the window keeps its translucent shadow.
        MainWindow composited;
        QVERIFY(!composited.opaqueFrame());
        QVERIFY(composited.testAttribute(Qt::WA_TranslucentBackground));
    }
    QVERIFY(!compositorRunning());
}

// Looks at the screen first and at the window's own flags last, so the test fails on visible black
// pixels even if the flags claim an opaque frame.
void X11DesktopTest::opaqueFrameWithoutCompositor()
{
    window = std::make_unique<MainWindow>();
    window->move(40, 40);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Drawn once the title shows on the screen.
    QTRY_VERIFY(!isBlack(onScreen(window.get()).pixel(window->width() / 2, window->height() / 2)));
    const QImage shown = onScreen(window.get());
    // The ten pixels where the translucent frame draws its shadow.
    QCOMPARE(blackInEdge(shown, 10), 0);
    QVERIFY(window->opaqueFrame());
    QVERIFY(!window->testAttribute(Qt::WA_TranslucentBackground));
}

void X11DesktopTest::cardCornersWithoutCompositor_data()
{
    QTest::addColumn<QString>("card");
    QTest::newRow("tip card") << QStringLiteral("tip");
    QTest::newRow("update card") << QStringLiteral("update");
}

// Both cards are judged by the same checks on a screen shot, but they are shown differently: the
// tip has to be photographed from a timer while showMessage() runs, the update card directly after
// show().
void X11DesktopTest::cardCornersWithoutCompositor()
{
    QFETCH(QString, card);
    QImage shown;
    std::unique_ptr<QWidget> owner;
    QWidget *widget = nullptr;
    if (card == QLatin1String("tip")) {
        auto *tip = new TipDialog;
        owner.reset(tip);
        widget = tip;
        tip->move(200, 200);
        // Queued before showMessage(), which keeps control until the tip is closed; the timer
        // fires in its event loop. The outcome is kept in `drawn` instead of being checked here,
        // so reject() is always reached. If the tip was never drawn, `shown` stays null and the
        // check after the branches fails.
        QTimer::singleShot(0, tip, [&] {
            const bool drawn = QTest::qWaitForWindowExposed(tip)
                && QTest::qWaitFor([&] { return !isBlack(onScreen(tip).pixel(tip->width() / 2, tip->height() / 4)); });
            if (drawn)
                shown = onScreen(tip);
            tip->reject();
        });
        tip->showMessage(QStringLiteral("Firmware file does not exist!"), TipOk::Shown);
    } else {
        auto *update = new DongleUpdateDialog;
        owner.reset(update);
        widget = update;
        update->move(200, 200);
        update->updateProgress(350, 1000);
        update->show();
        QVERIFY(QTest::qWaitForWindowExposed(update));
        QTRY_VERIFY(!isBlack(onScreen(update).pixel(update->width() / 2, update->height() / 4)));
        shown = onScreen(update);
    }
    QVERIFY(!shown.isNull());
    // The rounded corners show the (white) root window, not black.
    const int corner = 12;
    // The top left points of the four corner squares. For a card 400 pixels wide the right-hand
    // squares start at 388 and cover 388 to 399, the last column.
    for (const QPoint &at : { QPoint(0, 0), QPoint(shown.width() - corner, 0), QPoint(0, shown.height() - corner),
             QPoint(shown.width() - corner, shown.height() - corner) })
        QCOMPARE(blackInEdge(shown.copy(QRect(at, QSize(corner, corner))), corner), 0);
    QVERIFY(!widget->testAttribute(Qt::WA_TranslucentBackground));
    // The corners are cut out by a window mask, which needs no compositor. Without a mask the
    // region would be empty and the window a full rectangle.
    QVERIFY(!widget->mask().isEmpty());
}

// The order is the point of the test: the icon must exist before any tray host does, so that only
// the announcement can bring about the dock request.
void X11DesktopTest::trayIconWhenTrayHostStartsLater()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    window = std::make_unique<MainWindow>();
    // The icon waits for the window's first frame.
    QVERIFY(!MainWindowProbe::trayIcon(*window));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(MainWindowProbe::trayIcon(*window));

    SelectionOwner tray("_NET_SYSTEM_TRAY_S0");
    tray.announce();
    QTRY_VERIFY_WITH_TIMEOUT(tray.dockRequested(), 10000);
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
}

void X11DesktopTest::secondStartShowsWindowFromTray()
{
    // The real program, twice, on this display: the first is closed to the
    // tray (a tray host runs), the second start shows it again and ends.
    SelectionOwner tray("_NET_SYSTEM_TRAY_S0");
    tray.announce();
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    for (const char *name : { "data", "config", "home", "runtime" })
        QVERIFY(dir.mkpath(QLatin1String(name)));
    // The runtime directory must belong to the user alone, mode 0700, as the XDG base directory
    // rules require.
    QVERIFY(QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Starts from the test's own environment, which carries the DISPLAY set by main(). The
    // directories are replaced so that both starts share one private set and do not meet a copy of
    // the program run by the user.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath("data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath("config"));
    env.insert(QStringLiteral("HOME"), dir.filePath("home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath("runtime"));
    const QString socket = dir.filePath("runtime/fluxmender-window");

    // Declared after the temporary directory, so if a check fails, QProcess kills the program
    // before its directories are removed.
    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(root.path());
    first.start(QStringLiteral(FLUXMENDER_EXECUTABLE), QStringList());
    QVERIFY2(first.waitForStarted(10000), qPrintable(first.errorString()));
    xcb_window_t shown = 0;
    QTRY_VERIFY_WITH_TIMEOUT((shown = shownWindowOf(first.processId())) != 0, 20000);
    // The second start is held back until this socket exists; started earlier, it could find no
    // first instance to hand over to.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);

    sendCloseRequest(shown);
    QTRY_VERIFY_WITH_TIMEOUT(!isMapped(shown), 10000);
    // Not only is the closed window gone, the process shows no other window in its place.
    QCOMPARE(shownWindowOf(first.processId()), xcb_window_t(0));
    QCOMPARE(first.state(), QProcess::Running); // in the tray, not ended

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(FLUXMENDER_EXECUTABLE), QStringList());
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // Qt may give the window a new native window when it shows it again.
    QTRY_VERIFY_WITH_TIMEOUT(shownWindowOf(first.processId()) != 0, 10000);
    QCOMPARE(shownWindowOf(second.processId()), xcb_window_t(0));

    first.terminate();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
}

void X11DesktopTest::logFolderThroughTheDesktop_data()
{
    // The column says whether the test puts an opener of its own in place.
    QTest::addColumn<bool>("opener"); // an xdg-open on the PATH
    // First without: once found, Qt keeps the opener for the process.
    QTest::newRow("no program to open folders: a tip names the saved file") << false;
    QTest::newRow("xdg-open takes the folder: the waiting tip just closes") << true;
}

void X11DesktopTest::logFolderThroughTheDesktop()
{
    QFETCH(bool, opener);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString opened = bin.filePath(QStringLiteral("opened.txt"));
    if (opener) {
        const QString script = bin.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script writes its first argument to a file the test can read back. It gets by with
        // /bin/sh and the shell's own echo, since the PATH it runs with holds nothing but this
        // directory.
        file.write(QByteArray("#!/bin/sh\necho \"$1\" > '") + QFile::encodeName(opened) + "'\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // PATH becomes the temporary directory alone, so an opener installed on the machine cannot be
    // found and the first row really has none.
    qputenv("PATH", QFile::encodeName(bin.path()));
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/en.qm")));
    QCoreApplication::installTranslator(&english);

    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", "V1.0.0");
    dongle->setLog("the dongle's own log");
    sim::Bus::instance().plug(sim::Interface(), dongle);
    // The label fills once the dongle's hardware information has been read; only then is the log
    // button pressed.
    QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QLabel *>(QStringLiteral("label_hard_info"))->text().isEmpty(), 10000);
    // Created before the click, so that it is there for the first tip. The click returns after the
    // whole run, tips included, which is why the saved file and the number of tips can be checked
    // right away.
    TipWatcher watcher;
    window->findChild<QPushButton *>(QStringLiteral("btn_log"))->click();
    qputenv("PATH", path);
    QCoreApplication::removeTranslator(&english);

    const QString saved
        = home.dataPath() + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("/log/log.zip");
    QVERIFY(QFileInfo::exists(saved));
    QVERIFY(!watcher.timedOut);
    if (opener) {
        QCOMPARE(watcher.seen.size(), 1);
        // The opener is a separate process that may still be running when the click returns, so
        // its file is waited for. It receives the folder as a file URL, not as a plain path.
        QTRY_VERIFY(QFileInfo::exists(opened));
        QFile file(opened);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(file.readAll()).trimmed(),
            QUrl::fromLocalFile(QFileInfo(saved).absolutePath()).toString());
    } else {
        // The second tip comes after the waiting one and must name the saved file, because no
        // folder opens to show it.
        QCOMPARE(watcher.seen.size(), 2);
        QVERIFY2(watcher.seen.at(1).text.contains(QDir::cleanPath(saved)), qPrintable(watcher.seen.at(1).text));
    }
}

void X11DesktopTest::fileDialogOnTheScreen()
{
    // Qt's own dialog (no desktop dialog runs here) on a 1280 x 1024 screen,
    // the window in its middle.
    setOpenFileNameFunction({});
    window = std::make_unique<MainWindow>();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The centre of a 1280 x 1024 area is (639, 511), so a window of 600 x 400 would go to (339,
    // 311).
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QRect dialogRect;
    QStringList hidden;
    int columns = 0;
    QTimer poll;
    poll.setInterval(10);
    // The click below does not return while the dialog is open, so the dialog is examined from
    // this timer, which runs inside the dialog's event loop. Until a visible file dialog is the
    // active modal window, a tick does nothing.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the wait below, which processes events itself and would otherwise let the
        // timer enter this function again.
        poll.stop();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialogRect = dialog->frameGeometry();
        const auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        const QHeaderView *header = view->header();
        columns = header->count();
        for (int i = 0; i < header->count(); ++i) {
            const int left = header->sectionViewportPosition(i);
            // A column counts as hidden unless it fits whole. In a viewport 500 wide, a column
            // starting at 420 with a width of 100 ends at 520 and is reported by its heading.
            if (header->isSectionHidden(i) || left < 0 || left + header->sectionSize(i) > view->viewport()->width())
                hidden << header->model()->headerData(i, Qt::Horizontal).toString();
        }
        dialog->reject();
    });
    poll.start();
    window->findChild<QPushButton *>(QStringLiteral("btn_get_file"))->click();
    // Also catches a dialog that never appeared: the count would still be 0, and the empty
    // `hidden` list would prove nothing.
    QCOMPARE(columns, 4);
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral(", "))));
    QVERIFY(area.contains(dialogRect));
    const QWidget *title = window->findChild<QWidget *>(QStringLiteral("widget_title"));
    // Both rectangles are in screen coordinates; the title's own position is relative to its
    // parent and has to be mapped first.
    QVERIFY(!dialogRect.intersects(QRect(title->mapToGlobal(QPoint(0, 0)), title->size())));
    // Over the window's middle, and larger than Qt's default 630 x 415.
    const QRect shown = window->frameGeometry();
    QVERIFY2(dialogRect.contains(QPoint(shown.center().x(), shown.bottom())),
        qPrintable(QStringLiteral("dialog %1,%2 %3x%4, window %5,%6 %7x%8")
                       .arg(dialogRect.x())
                       .arg(dialogRect.y())
                       .arg(dialogRect.width())
                       .arg(dialogRect.height())
                       .arg(shown.x())
                       .arg(shown.y())
                       .arg(shown.width())
                       .arg(shown.height())));
    QVERIFY(dialogRect.width() > 700);
}

// The server has to run and both variables have to be set before QApplication is built, since it
// chooses its platform and connects to the display in its constructor.
int main(int argc, char *argv[])
{
    // A session bus would offer its own tray protocol; this test is about X.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray display = startXvfb();
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // The inner block destroys the test and the application, and with them Qt's connection, before
    // the server is stopped. Qt ends the process when its X connection breaks, which would lose
    // the result.
    int result = 0;
    {
        QApplication app(argc, argv);
        X11DesktopTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    stopXvfb();
    return result;
}

#include "tst_x11desktop.moc"
