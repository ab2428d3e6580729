// Writes the AppStream metainfo with the dongle's USB ids as modalias globs,
// taken from the link's identity table, so that a software centre can offer
// the tool when a dongle is plugged in:
//
//   fluxmender-modalias <metainfo template> <metainfo>
//
// The template's line "<!-- modaliases -->" becomes one <modalias> line per
// glob, indented as the marker is.

#include "DongleIdentity.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

QChar hexDigit(int value)
{
    return QLatin1Char("0123456789ABCDEF"[value]);
}

// A bracket class of the hex digits first..last (first < last), as fnmatch
// reads it: "[6-9A-F]".
QString digitClass(int first, int last)
{
    QString cls = QStringLiteral("[");
    const auto span = [&cls](int from, int to) {
        cls += hexDigit(from);
        if (to > from)
            cls += (to > from + 1 ? QStringLiteral("-") : QString()) + hexDigit(to);
    };
    if (first <= 9)
        span(first, qMin(last, 9));
    if (last >= 10)
        span(qMax(first, 10), last);
    return cls + QLatin1Char(']');
}

// Globs over `width` hex digits that match exactly the values low..high.
void cover(const QString &prefix, int low, int high, int width, QStringList *globs)
{
    if (width == 0) {
        *globs << prefix;
        return;
    }
    const int unit = 1 << (4 * (width - 1));
    const int lowDigit = low / unit;
    const int highDigit = high / unit;
    if (lowDigit == highDigit) {
        cover(prefix + hexDigit(lowDigit), low % unit, high % unit, width - 1, globs);
        return;
    }
    int first = lowDigit;
    int last = highDigit;
    if (low % unit != 0) {
        cover(prefix + hexDigit(lowDigit), low % unit, unit - 1, width - 1, globs);
        ++first;
    }
    const bool lastWhole = high % unit == unit - 1;
    if (!lastWhole)
        --last;
    if (first <= last)
        *globs << prefix + (first == last ? QString(hexDigit(first)) : digitClass(first, last))
                + QString(width - 1, QLatin1Char('?'));
    if (!lastWhole)
        cover(prefix + hexDigit(highDigit), 0, high % unit, width - 1, globs);
}

// An identity whose ids another one's range already holds (the exact rules
// lie inside the range rules) adds no glob.
bool heldByAnother(int index)
{
    const DongleIdentity &mine = DongleIdentities[index];
    for (int other = 0; other < DongleIdentityCount; ++other) {
        const DongleIdentity &wider = DongleIdentities[other];
        if (other != index && wider.vendorId == mine.vendorId && wider.productLow <= mine.productLow
            && wider.productHigh >= mine.productHigh
            && (wider.productHigh - wider.productLow > mine.productHigh - mine.productLow || other < index))
            return true;
    }
    return false;
}

QStringList modaliases()
{
    QStringList all;
    QSet<QString> seen;
    for (int index = 0; index < DongleIdentityCount; ++index) {
        if (heldByAnother(index))
            continue;
        const DongleIdentity &identity = DongleIdentities[index];
        QStringList products;
        cover(QString(), identity.productLow, identity.productHigh, 4, &products);
        const QString vendor = QStringLiteral("%1").arg(identity.vendorId, 4, 16, QLatin1Char('0')).toUpper();
        for (const QString &product : products) {
            const QString glob = QStringLiteral("usb:v") + vendor + QLatin1Char('p') + product + QStringLiteral("d*");
            if (!seen.contains(glob)) {
                seen.insert(glob);
                all << glob;
            }
        }
    }
    return all;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <metainfo template> <metainfo>\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString marker = QStringLiteral("<!-- modaliases -->");
    QString out;
    bool placed = false;
    for (const QString &line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
        const int at = line.indexOf(marker);
        if (at < 0) {
            out += line + QLatin1Char('\n');
            continue;
        }
        const QString indent = line.left(at);
        for (const QString &glob : modaliases())
            out += indent + QStringLiteral("<modalias>") + glob + QStringLiteral("</modalias>\n");
        placed = true;
    }
    out.chop(1); // the split added one line feed too many
    if (!placed) {
        std::fprintf(stderr, "%s has no modalias marker\n", argv[1]);
        return 1;
    }
    QFile result(QString::fromLocal8Bit(argv[2]));
    if (!result.open(QIODevice::WriteOnly | QIODevice::Truncate) || result.write(out.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
