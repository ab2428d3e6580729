#pragma once

#include <QIODevice>
#include <QString>

namespace FluxLog {

// Decides when the log file is moved aside and how it is opened.
class RotationStrategy
{
public:
    virtual ~RotationStrategy();
    // Takes the log file's name and its size just after it was opened.
    virtual void attachFile(const QString &fileName, qint64 size) = 0;
    // Adds a line to the running size (line end not counted).
    virtual void countMessage(const QString &line) = 0;
    virtual bool needsRotation() = 0;
    // Moves the current log file aside; the caller has closed it.
    virtual void rotate() = 0;
    // Open-mode flag used besides write-only and text.
    virtual QIODevice::OpenMode openModeFlag() = 0;
};

// No rotation: the file is emptied when opened and grows without bound.
class NullRotationStrategy : public RotationStrategy
{
public:
    void attachFile(const QString &, qint64) override { }
    void countMessage(const QString &) override { }
    bool needsRotation() override { return false; }
    void rotate() override { }
    QIODevice::OpenMode openModeFlag() override { return QIODevice::Truncate; }
};

// Rotates when the message bytes of the current file exceed a maximum size,
// keeping numbered backups "<file>.1" (newest) up to "<file>.N".
class SizeRotationStrategy : public RotationStrategy
{
public:
    static constexpr int MaxBackupCount = 10;

    void attachFile(const QString &fileName, qint64 size) override;
    void countMessage(const QString &line) override;
    bool needsRotation() override;
    void rotate() override;
    QIODevice::OpenMode openModeFlag() override;

    virtual bool removeFile(const QString &path);
    virtual bool fileExists(const QString &path);
    virtual bool renameFile(const QString &from, const QString &to);

    void setMaximumSize(qint64 size);
    void setBackupCount(int backups);

    qint64 currentSize() const { return currentSizeBytes; }
    int backupCount() const { return backups; }

private:
    QString backupName(int n) const;

    QString fileName;
    qint64 currentSizeBytes = 0;
    qint64 maximumSize = 0;
    int backups = 0;
};

} // namespace FluxLog
