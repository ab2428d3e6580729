#pragma once

#include "FileLock.h"
#include "ResetFolder.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "desktop_thread.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

class DongleLock;
class HidDevice;
class desktop_cast_socket;

// The outcome of one adb run. Each output keeps at most
// UpdateThread::adbOutputLimit bytes of what adb printed.
struct AdbResult
{
    bool programMissing = false; // no file at the path adb is run by (not installed)
    bool started = false; // the child was started
    bool finished = false; // the child ended within the wait
    int exitCode = -1; // its exit code when finished by itself; -1 after a crash or none
    QString output; // its standard output when finished, else its standard error
    QString errorOutput; // its standard error

    bool succeeded() const { return finished && exitCode == 0; }
    // The line that says what went wrong (adbErrorLine, ResetScript.h).
    QString firstErrorLine() const;
};

// Which identity queries of a connection the dongle answered at all: some
// frame within the read bound, whatever it held. One without an answer means
// the dongle left or fell silent during the query.
struct IdentityAnswers
{
    bool hardware = false; // MAC address and firmware version
    bool serialNumber = false;
    bool mcuVersion = false;

    bool all() const { return hardware && serialNumber && mcuVersion; }
    bool none() const { return !hardware && !serialNumber && !mcuVersion; }
    // The queries left unanswered, for a sentence: "the serial number and the MCU version".
    QString missing() const;
};

// How a factory reset ended. Only Succeeded means the dongle holds the
// pushed settings.
enum class ResetOutcome {
    Succeeded, // every adb run exited 0 and the read-back shows the pushed network settings
    FilesNotReady, // the reset's own files could not be put in place
    AdbNotStarted, // adb could not be started
    AdbTimedOut, // an adb run did not end within its bound
    AdbFailed, // an adb run exited with an error (see getResetError)
    SettingsNotShown, // the read-back does not show the network settings just pushed
    Stopped, // the tool quit during the reset
    DongleNotListed, // adb lists no one device at the chosen dongle's USB port (see getResetError)
    AdbMissing, // adb is not installed where the tool looks for it
};

// Where the last collected dongle log went.
struct SavedLog
{
    QString path; // the saved "log.zip"
    bool folderOpened = false; // the desktop said it opens the log's folder
};

// The worker: polls for the dongle, runs every dongle operation the window
// requests and reports through queued signals and the texts it keeps. All HID
// traffic and every adb run happen on its thread.
class UpdateThread : public desktop_thread
{
    Q_OBJECT
public:
    UpdateThread();
    ~UpdateThread() override;

    // Requests from the window (GUI thread). The window's update state
    // (StatusCodes.h): the start and the retry ask for the transfer of
    // `package` on the next pass with the dongle open; the other states only
    // log. The package is the one its staging returned, carried as it is to
    // transferFirmware.
    void updateOTAState(int state, const StagedPackage &package);
    void sendGetLog();
    // The folder the dongle's collected log ("log.zip") is saved in: "log" in
    // the data folder. Used only when private (PrivateFolder::ensure).
    static QString logFolder();
    // Another folder for it (ending in '/'), for the command line's --output;
    // empty restores the default. Process-wide, any thread.
    static void setLogFolder(const QString &folder);
    // The reset acts on the device adb chooses itself: the only one it sees
    // (with several, adb refuses).
    // Why the last log retrieval failed, as a clause ("the disk is full: …",
    // "the dongle's log stream broke off before its end"); empty after a
    // success. Read after signalLogSaveStatus(false).
    QString getLogFailure();
    void requestResetUserData();
    // The reset acts on the dongle at this USB port ("1-4.2", UsbLocation::port)
    // alone: the device adb lists there, chosen with `adb -s SERIAL` for each
    // of its runs; when adb lists none there, nothing runs and the reset
    // ends with ResetOutcome::DongleNotListed.
    void requestResetUserDataOn(const QString &usbPort);
    void requestPairInfo() { pairInfoRequested = true; }
    bool isConnected() const { return connected; }
    // Set before the thread starts. The window takes the dongle's lock for
    // each pass with something to say (its idle polling takes none); the
    // command line keeps the lock from its first exchange until the loop
    // ends, so that no other process talks to the dongle between a command's
    // exchanges. A dongle back from its restart has a new node: the lock is
    // taken again at its return, and the others leave it to this worker
    // for a while then (noteDongleLeft).
    void setKeepConversation(bool keep) { keepConversation = keep; }

    // Texts and results, read by the window after the status that announces them.
    QString getFirmwareVersion();
    QString getIdText();
    QString getMcuVersionText();
    QString getPairInfo();
    QString getResetResult();
    // The log of the last retrieval that saved one; read after
    // signalLogSaveStatus(true).
    SavedLog getSavedLog();
    // What keeps this worker off the open dongle: its last attempt at the
    // dongle's lock. HeldElsewhere names the holder ("process 1234
    // (fluxmender-cli)"); Unusable says why the lock cannot be taken at all
    // (its node cannot be opened), which is never "in use"; Taken when
    // nothing keeps it off.
    LockAttempt getDongleLock();
    // How the last factory reset ended, and adb's first error line when one
    // of its runs exited with an error, or which devices adb lists when none
    // is at the chosen port (empty otherwise).
    ResetOutcome getResetOutcome();
    QString getResetError();
    // The reason a reset failed, in English (the window's catalogue context
    // "MainWindow" translates it); empty for a success.
    static const char *resetFailureReason(ResetOutcome outcome);
    int getErrorCode() const { return errorCode; }
    // The bare identity texts, for the command-line tool's separate fields.
    QString getSerialNumber()
    {
        std::lock_guard<std::mutex> lock(textMutex);
        return serialNumber;
    }
    QString getMacAddress()
    {
        std::lock_guard<std::mutex> lock(textMutex);
        return macAddress;
    }
    QString getMcuVersion()
    {
        std::lock_guard<std::mutex> lock(textMutex);
        return mcuVersion;
    }
    // What the last identity query got answers to (getDongleHardwareInfo).
    IdentityAnswers getIdentityAnswers()
    {
        std::lock_guard<std::mutex> lock(textMutex);
        return identityAnswers;
    }

    // Worker-thread operations; public so that tests can run them on a thread
    // of their own with the dongle open.
    // The transfer's result as the update card shows it (TransferResult).
    [[nodiscard]] int transferFirmware(const StagedPackage &package);
    // The package's two files, in the order they are sent.
    static QStringList updateFileList(const StagedPackage &package);
    static qint64 totalFileSize(const QStringList &files);
    // Log retrieval of one worker pass: returns true when the log was saved.
    bool getLog();
    int readPairInfo();
    // The factory reset: extracts its files into a new owner-only folder, runs
    // the script's adb commands from there (stopping at the first that fails),
    // reads the Wi-Fi settings back, emits STATUS_RESET_USERDATA_RESULT and
    // leaves the folder's deletion to a background task a second later. The
    // result text is plain text: each run's output, line breaks kept.
    void resetUserData();
    // One adb run, bounded by adbTimeoutMs(); a running adb is killed as soon
    // as the worker is asked to stop.
    [[nodiscard]] AdbResult runAdb(const QString &command, const QStringList &arguments);
    // Bytes of each output stream kept per adb run, its first and last half;
    // the middle is read and dropped, and adbOutputCutMark stands in for it.
    static constexpr int adbOutputLimit = 64 * 1024;
    static const QString adbOutputCutMark;

    // Platform seam of the factory reset: the adb program. On Linux the reset
    // runs it by this absolute path, by default the system adb found at
    // configure time; on Windows it is copied from here (the embedded
    // ":/res/adb.exe" by default) into the reset's folder before it runs.
    // Tests and the demo point it at the fake adb program. Empty restores the
    // default. Process-wide, any thread.
    static void setAdbProgramSource(const QString &path);
    static QString adbProgramSource();
    // The bound on one adb run, 30000 ms. Tests lower it to reach the
    // time-out path without waiting half a minute. Process-wide, any thread.
    static void setAdbTimeoutMs(int msecs);
    static int adbTimeoutMs();

    // Exchanges of the command protocol.
    [[nodiscard]] int writeCmdStream(int command, const unsigned char *bytes, int count);
    // The bytes form through a transport the caller keeps across many frames
    // (the transfer's data frames), rather than one made for each frame.
    [[nodiscard]] int writeCmdStream(desktop_cast_socket &socket, int command, const unsigned char *bytes, int count);
    [[nodiscard]] int writeCmdStream(int command, const QString &text);
    [[nodiscard]] int requestCmdResult(int command, const QString &text);
    // Streams a file from the dongle into localPath. It ends at the end frame
    // (REPLY_FILE_END), or fails (RESULT_FILE_READ_FAILED) when no frame comes
    // within the read bound, the data pass logSizeCapBytes(), or the dongle
    // sends too many frames of anything else. The file is written beside
    // localPath and put in its place only at the end frame, so any failure
    // leaves the previous file byte for byte; a localPath that is a link or
    // not a regular file is never written. A data frame that declares no
    // data (length zero or less) fails the retrieval too (RESULT_FILE_READ_FAILED,
    // after the end frame). When fileSaved is given it tells whether the file
    // was put in place.
    [[nodiscard]] int requestCmdFile(
        int command, const QString &localPath, const QString &text, bool *fileSaved = nullptr);
    // The most log data one retrieval takes: 1 GiB, far beyond any real log.
    // Tests lower it. Process-wide, any thread.
    static constexpr qint64 defaultLogSizeCap = qint64(1) << 30;
    static void setLogSizeCap(qint64 bytes);
    static qint64 logSizeCapBytes();

    std::atomic_bool pairInfoRequested { false };

signals:
    void statusChanged(int status);
    void updateDongleProcess(qint64 total, qint64 sent);
    void signalLogSaveStatus(bool saved);
    // A dongle's interface is on the bus but cannot be opened: the errno of
    // the failed open (EACCES: no permission on the node; 0 if unknown) and
    // the HID library's text. Once per plug, not every pass.
    void dongleOpenRefused(int error, const QString &message);
    // The refused interface was opened after all, or has left the bus.
    void dongleOpenRefusalEnded();

public slots:
    int getDongleHardwareInfo();

protected:
    void run() override;
    void interruptWaits(bool interrupt) override;

private:
    [[nodiscard]] TransferResult sendPackage(const StagedPackage &package);
    // Whether a status equal to the last one emitted goes out again.
    enum class EmitWhen { Changed, Always };
    void emitStatus(DongleStatus status, EmitWhen when);
    // The results of a reset or a pairing read go out every time, past emitStatus.
    void emitResult(DongleStatus status);
    // Takes the dongle's lock for this pass; false (and the holder or the
    // problem noted) when another exchange holds it or it cannot be taken.
    bool holdConversation(DongleLock &lock);
    // The dongle left while another process held it: most likely it restarts
    // for that process (an upgrade), which takes it again at its return. For
    // a while after the return, and while that process runs, this worker
    // leaves the dongle to it rather than start a conversation of its own.
    void noteDongleLeft();
    bool yieldingToFormerHolder();
    // The dongle left: requests it never served fail now, each with the
    // status the window already handles, instead of waiting for the next one.
    // (The factory reset goes through adb and runs with or without it.)
    void dropRequests();
    // After a pass that opened nothing: announces a refused interface once.
    void noteOpenFailures();
    // After an accepted upgrade: the link keeps to this dongle while it
    // restarts (when nobody chose one), until it is back and leaves again or
    // does not come back in time.
    void followAfterUpgrade();
    void noteFollowedDongleBack();
    void noteFollowedDongleGone();

    // Private folder of the factory reset under way (worker thread only).
    ResetFolder resetFolder;
    // The adb serial every run of the reset under way names with -s; empty:
    // none (worker thread only).
    QString adbSerial;

    // The texts below are written by the worker thread and read by the GUI
    // thread's getters after the status that announces them; textMutex guards
    // each of them.
    QString resetResult; // textMutex
    ResetOutcome resetOutcome = ResetOutcome::Succeeded; // textMutex
    QString resetError; // textMutex
    QString resetPort; // textMutex: the USB port of the requested reset's dongle; empty: adb's choice
    QString firmwareVersion; // textMutex
    QString macAddress; // textMutex
    QString serialNumber; // textMutex
    QString mcuVersion; // textMutex
    IdentityAnswers identityAnswers; // textMutex
    QString pairInfo; // textMutex
    LockAttempt dongleLock; // textMutex
    QString logFailure; // textMutex
    SavedLog savedLog; // textMutex
    // guards the texts above (and the reset's port), nothing else; a std::mutex, whose locking the
    // thread sanitizer sees (Qt's own is not built for it)
    std::mutex textMutex;
    bool keepConversation = false; // set before start, read by the worker thread

    HidDevice *device; // the process-wide handle, used on the worker thread only
    int lastStatus = -1; // worker thread: the last status emitted
    QString refusedPath; // worker thread: the interface last announced as refused
    LockHolder formerHolder; // worker thread: who held the dongle when it left
    QDeadlineTimer formerHolderGrace; // worker thread: until when the returned dongle is left to it
    // Worker thread: the upgraded dongle the link keeps to (followAfterUpgrade).
    enum class Follow { None, AwaitingReturn, Back };
    Follow follow = Follow::None;
    QDeadlineTimer followUntil;
    // worker thread: why the last requestCmdFile stored no file (a clause), empty when it did
    QString fileFailure;
    std::atomic_bool connected { false }; // written by the worker thread, read anywhere
    // Request flags: set by the GUI thread, taken (exchanged) by the worker thread.
    std::atomic_bool upgradeRequested { false };
    // The package of the upgrade asked for, handed over with the request.
    StagedPackage requestedPackage; // requestMutex
    std::mutex requestMutex; // guards requestedPackage, nothing else
    std::atomic_bool logRequested { false };
    std::atomic_bool resetUserDataRequested { false };
    std::atomic_int errorCode { 0 }; // the last transfer's result; written by the worker thread
};
