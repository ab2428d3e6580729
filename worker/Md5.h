#pragma once

#include <QByteArray>

#include <cstdint>

// MD5 of a byte stream fed in pieces of any size. The same digest as
// QCryptographicHash's, about a seventh faster: staging a large package takes
// as long as its digest, so the digest's speed is the staging's.
class Md5
{
public:
    void addData(const char *data, qint64 size);
    // The 16-byte digest; the object is spent afterwards.
    QByteArray result();

private:
    void addBlocks(const unsigned char *data, qint64 count);

    uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    unsigned char pending[64] = {};
    int pendingSize = 0;
    quint64 length = 0; // bytes fed so far
};
