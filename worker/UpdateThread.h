#pragma once

#include "desktop_thread.h"

#include <QAtomicInt>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

class HidDevice;
class desktop_cast_socket;

// The outcome of one adb run.
struct AdbResult
{
    bool finished = false; // the child ended within the wait
    QString output; // its standard output when finished, else its standard error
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

    // Requests from the window (GUI thread).
    void updateOTAState(int state);
    void sendGetLog();
    void requestResetUserData();
    void requestPairInfo() { pairInfoRequested = true; }
    bool isConnected() const { return connected; }

    // Texts and results, read by the window after the status that announces them.
    QString getFirmwareVersion();
    QString getIdText();
    QString getMcuVersionText();
    QString getPairInfo();
    QString getResetResult();
    int getErrorCode() const { return errorCode; }
    // The bare identity texts, for the command-line tool's separate fields.
    QString getSerialNumber()
    {
        QMutexLocker lock(&textMutex);
        return serialNumber;
    }
    QString getMacAddress()
    {
        QMutexLocker lock(&textMutex);
        return macAddress;
    }
    QString getMcuVersion()
    {
        QMutexLocker lock(&textMutex);
        return mcuVersion;
    }

    // Worker-thread operations; public so that tests can run them on a thread
    // of their own with the dongle open.
    int transferFirmware();
    static QStringList updateFileList();
    static qint64 totalFileSize(const QStringList &files);
    // Log retrieval of one worker pass: returns true when the log was saved.
    bool getLog();
    int readPairInfo();
    // The factory reset: extracts its files into a new owner-only folder, runs
    // the script's adb commands from there, emits STATUS_RESET_USERDATA_RESULT
    // and leaves the folder's deletion to a background task a second later.
    void resetUserData();
    // One adb run, bounded by adbTimeoutMs(); a running adb is killed as soon
    // as the worker is asked to stop.
    AdbResult runAdb(const QString &command, const QStringList &arguments);

    // Platform seam of the factory reset: where the adb program is copied from
    // before it runs. The embedded ":/res/adb" (":/res/adb.exe" on Windows) by
    // default; tests and the demo point it at the fake adb program. Empty
    // restores the default. Process-wide, any thread.
    static void setAdbProgramSource(const QString &path);
    static QString adbProgramSource();
    // The bound on one adb run, 30000 ms. Tests lower it to reach the
    // time-out path without waiting half a minute. Process-wide, any thread.
    static void setAdbTimeoutMs(int msecs);
    static int adbTimeoutMs();

    // Exchanges of the command protocol.
    int writeCmdStream(int command, const unsigned char *bytes, int count);
    // The bytes form through a transport the caller keeps across many frames
    // (the transfer's data frames), rather than one made for each frame.
    int writeCmdStream(desktop_cast_socket &socket, int command, const unsigned char *bytes, int count);
    int writeCmdStream(int command, const QString &text);
    int requestCmdResult(int command, const QString &text);
    // When fileSaved is given it tells whether every received chunk reached the
    // local file (false when it could not be created or written).
    int requestCmdFile(int command, const QString &localPath, const QString &text, bool *fileSaved = nullptr);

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

private:
    void emitStatus(int code, bool force);
    // After a pass that opened nothing: announces a refused interface once.
    void noteOpenFailures();

    // Private folder of the factory reset under way (worker thread only).
    QString resetFolder;

    QString resetResult;
    HidDevice *device;
    QString firmwareVersion;
    QString macAddress;
    QString serialNumber;
    QString mcuVersion;
    QString pairInfo;
    int lastStatus = -1;
    QString refusedPath; // worker thread: the interface last announced as refused
    std::atomic_bool connected { false };
    std::atomic_bool upgradeRequested { false };
    std::atomic_bool logRequested { false };
    std::atomic_bool resetUserDataRequested { false };
    QAtomicInt errorCode { 0 };
    QMutex textMutex;
};
