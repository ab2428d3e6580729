#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>

class DemoRig;
class MainWindow;
class QAbstractButton;
class UpdateThread;

// Drives the real window the way a user would, step by step: connect, choose
// the package, upgrade, the dongle's restart and return, log, pairing
// information, factory reset. Each step starts with an action (a button
// press) and is over when its condition holds; the conditions are checked as
// the event loop runs, also inside the modal loops of the window's tips.
// Prints every status code the worker reports and a line per step; quits the
// application with 0 when all steps passed, 1 at the first step that did not
// finish within its time.
class DemoScript : public QObject
{
    Q_OBJECT
public:
    DemoScript(MainWindow &shownWindow, DemoRig &demoRig, QObject *parent = nullptr);

    void start();
    // What the script expects of Qt's own dialog: its buttons in Chinese or
    // English. Without Qt's Chinese catalogue the step is skipped, and the
    // script ends with skippedExitCode once every other step passed.
    void expectQtTexts(bool chinese, bool catalogueLoaded);
    static constexpr int skippedExitCode = 77;

public slots:
    // Stands in for the desktop's folder opener while the script runs.
    void openUrl(const QUrl &url);

private:
    enum class Statuses { Fresh, SinceStepBefore };
    struct Step
    {
        QString name;
        std::function<void()> action;
        std::function<bool()> done;
        int timeoutMs = 15000;
        // Whether the step's conditions look at the statuses from its own
        // start on, or go on from those of the step before.
        Statuses counted = Statuses::Fresh;
        // What the window shows once the step is over, printed with it.
        std::function<QString()> shown;
    };

    void addSteps();
    void addStep(const QString &name, std::function<void()> action, std::function<bool()> done, int timeoutMs = 15000,
        Statuses counted = Statuses::Fresh, std::function<QString()> shown = {});
    void beginStep();
    void check();
    void fail(const QString &why);
    void say(const QString &line);

    QAbstractButton *button(const char *objectName) const;
    QString windowLabel(const char *objectName) const;
    bool tipShowing() const;
    QString tipText() const;
    void pressTipOk();
    int statusCount(int code) const;
    // The codes, in this order (others may come between), since the mark.
    bool statusesSinceMark(const QList<int> &codes) const;

    MainWindow &window;
    DemoRig &rig;
    UpdateThread *worker = nullptr;
    QList<Step> steps;
    int current = -1;
    QTimer poll;
    QElapsedTimer stepClock;
    QList<int> statuses;
    int mark = 0; // statuses seen before the action of the step that set it
    qint64 bytesSent = 0;
    qint64 bytesTotal = 0;
    bool logSaved = false;
    bool failed = false;
    bool chineseQtTexts = false;
    bool qtCatalogueLoaded = true;
    QStringList skipped;
    std::atomic_int foldersOpened { 0 };
};
