#pragma once

#include <QFlags>
#include <QString>
#include <QTemporaryDir>

// A temporary home for a test: one temporary directory holding the data
// folder ("data", as XDG_DATA_HOME), the config folder ("config", as
// XDG_CONFIG_HOME), the user's home (HOME) and a working directory ("work"),
// each set up only when asked for. Standard paths read these variables on
// every call, so the program's data folder and update folder follow at once.
// On destruction the working directory returns to where it was; the
// variables keep pointing into the removed directory until the next home.
class TestHome
{
public:
    enum Part {
        Data = 0x1, // XDG_DATA_HOME, with the program's data folder made
        Config = 0x2, // XDG_CONFIG_HOME
        UserHome = 0x4, // HOME: the temporary directory itself
        WorkingDirectory = 0x8, // the current directory
    };
    Q_DECLARE_FLAGS(Parts, Part)

    explicit TestHome(Parts parts = Data);
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    // False when the directory or any asked-for part could not be made.
    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    QString dataPath() const { return dir.filePath(QStringLiteral("data")); }
    QString configPath() const { return dir.filePath(QStringLiteral("config")); }
    QString workPath() const { return dir.filePath(QStringLiteral("work")); }

private:
    QTemporaryDir dir;
    QString previousDirectory;
    bool valid = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TestHome::Parts)
