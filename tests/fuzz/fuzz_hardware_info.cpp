// Hardware-information payloads of any content, decoded as Latin-1 like the
// worker does, must parse without fault, and a parse that succeeds gives an
// upper-case MAC and a version, neither holding a line break pair.
#include "HardwareInfoText.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QString mac = QStringLiteral("kept");
    QString version = QStringLiteral("kept");
    const bool parsed = parseHardwareInfo(text, &mac, &version);
    if (!parsed) {
        if (mac != QLatin1String("kept") || version != QLatin1String("kept"))
            std::abort();
        if (text.trimmed().contains(QLatin1String("\r\n")))
            std::abort();
        return 0;
    }
    if (mac != mac.toUpper() || mac.contains(QLatin1String("\r\n")) || version.contains(QLatin1String("\r\n")))
        std::abort();
    if (!text.toUpper().contains(mac) || !text.contains(version))
        std::abort();
    return 0;
}
