/*
 * Answers from macros fixed at compile time; the version suffix and the notice both depend on
 * builtWithExampleSettings(), so a build shows both or neither.
 */
#include "BuildInfo.h"

bool builtWithExampleSettings()
{
#ifdef FLUX_EXAMPLE_SETTINGS
    return true;
#else
    return false;
#endif
}

QString buildVersion()
{
    const QString version = QStringLiteral(FLUX_VERSION);
    return builtWithExampleSettings() ? version + QStringLiteral("~example") : version;
}

QString exampleSettingsNotice()
{
    if (!builtWithExampleSettings())
        return QString();
    return QStringLiteral("Built with the example deployment settings (placeholder network names and passwords): "
                          "not for deployment.");
}
