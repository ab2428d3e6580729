// The staging's digest: the published test suite of MD5, and messages of
// every length around the padding's boundaries fed in pieces of awkward
// sizes, against Qt's own MD5.

#include "Md5.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QtTest>

class TestMd5 : public QObject
{
    Q_OBJECT

private slots:
    void publishedSuite_data();
    void publishedSuite();
    void anyLengthInAnyPieces_data();
    void anyLengthInAnyPieces();
};

void TestMd5::publishedSuite_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("empty") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest") << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("alphanumerics") << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                   << QByteArray("d174ab98d277d9f5a5611c2c9f419d9f");
    QTest::newRow("eighty digits") << QByteArray("1234567890").repeated(8)
                                   << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
}

void TestMd5::publishedSuite()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, digest);
    Md5 md5;
    md5.addData(message.constData(), message.size());
    QCOMPARE(md5.result().toHex(), digest);
}

void TestMd5::anyLengthInAnyPieces_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("piece");
    // Lengths where the padding takes one block or spills into a second,
    // pieces that leave a partial block behind or fill one exactly.
    for (int length : { 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000 }) {
        for (int piece : { 1, 7, 63, 64, 65, 1 << 20 })
            QTest::addRow("%d bytes in pieces of %d", length, piece) << length << piece;
    }
    QTest::newRow("a megabyte and three, in pieces of 1000") << (1 << 20) + 3 << 1000;
    QTest::newRow("a megabyte and three, whole") << (1 << 20) + 3 << (1 << 21);
}

void TestMd5::anyLengthInAnyPieces()
{
    QFETCH(int, length);
    QFETCH(int, piece);
    const QByteArray message = testfiles::patternBytes(length);
    Md5 md5;
    for (int offset = 0; offset < length; offset += piece)
        md5.addData(message.constData() + offset, qMin(piece, length - offset));
    QCOMPARE(md5.result().toHex(), QCryptographicHash::hash(message, QCryptographicHash::Md5).toHex());
}

QTEST_APPLESS_MAIN(TestMd5)
#include "tst_md5.moc"
