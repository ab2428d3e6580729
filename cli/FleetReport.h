#pragma once

#include <QJsonObject>
#include <QString>

#include <future>
#include <memory>

// The file a service desk keeps of its upgrades: upgrade --all or --watch
// appends one JSON line per dongle to it (--report FILE). A new file is made
// 0600; an existing one is appended to only when it is a regular file of
// this user with one name, never through a link. Each line goes out in one
// write on a descriptor opened with O_APPEND, so lines of several runs
// appending at once never mix.
class FleetReport
{
public:
    enum class Problem {
        None,
        CannotOpen, // the open failed: `message` gives the system's reason
        NotRegularFile, // a folder, FIFO, device or socket
        OtherUsersFile, // owned by another user
        SeveralNames, // a hard link: the same file has another name too
    };

    struct Opening
    {
        std::unique_ptr<FleetReport> report; // set when it can be written
        Problem problem = Problem::None;
        QString message; // one English sentence naming the file and what is wrong

        bool ok() const { return problem == Problem::None; }
    };

    // Opens (or makes) the report at `path` and starts reading the package's
    // digest for its lines on a thread of its own.
    [[nodiscard]] static Opening open(const QString &path, const QString &packagePath);

    ~FleetReport();
    FleetReport(const FleetReport &) = delete;
    FleetReport &operator=(const FleetReport &) = delete;

    // Appends `line` and a line end in one write. False when it could not be
    // written whole, and failure() says why; a part that went out is then
    // ended with a line end (at once, or before the next line when the disk
    // has no room for it), so that the next line is whole on its own.
    [[nodiscard]] bool append(const QJsonObject &line);
    // The first write failure as one sentence; empty while none happened.
    QString failure() const { return firstFailure; }
    QString path() const { return filePath; }
    // The package's MD5 (lower-case hex) as the run began; empty when it could
    // not be read. Waits for the reading on the first call.
    QString packageMd5();

private:
    FleetReport(int file, const QString &path, const QString &packagePath);

    int fd = -1;
    QString filePath;
    QString firstFailure;
    bool fragmentOpen = false; // the file ends in a part of a line
    std::future<QString> digestReading;
    QString digest;
    bool digestTaken = false;
};
