#include "Md5.h"

#include <QtEndian>

#include <cstring>

namespace {

inline uint32_t rotate(uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// The four rounds' step. In G the two terms of the round function are added
// one at a time: neither waits for the other, which shortens the chain of
// dependent instructions each step is bound by.
#define MD5_F(a, b, c, d, k, s, t)                                                                                     \
    a += (((c ^ d) & b) ^ d) + w[k] + t;                                                                               \
    a = rotate(a, s) + b;
#define MD5_G(a, b, c, d, k, s, t)                                                                                     \
    a += w[k] + t + (~d & c);                                                                                          \
    a += d & b;                                                                                                        \
    a = rotate(a, s) + b;
#define MD5_H(a, b, c, d, k, s, t)                                                                                     \
    a += (b ^ c ^ d) + w[k] + t;                                                                                       \
    a = rotate(a, s) + b;
#define MD5_I(a, b, c, d, k, s, t)                                                                                     \
    a += (c ^ (b | ~d)) + w[k] + t;                                                                                    \
    a = rotate(a, s) + b;

} // namespace

void Md5::addBlocks(const unsigned char *data, qint64 count)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = qFromLittleEndian<uint32_t>(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        MD5_F(a, b, c, d, 0, 7, 0xd76aa478)
        MD5_F(d, a, b, c, 1, 12, 0xe8c7b756)
        MD5_F(c, d, a, b, 2, 17, 0x242070db)
        MD5_F(b, c, d, a, 3, 22, 0xc1bdceee)
        MD5_F(a, b, c, d, 4, 7, 0xf57c0faf)
        MD5_F(d, a, b, c, 5, 12, 0x4787c62a)
        MD5_F(c, d, a, b, 6, 17, 0xa8304613)
        MD5_F(b, c, d, a, 7, 22, 0xfd469501)
        MD5_F(a, b, c, d, 8, 7, 0x698098d8)
        MD5_F(d, a, b, c, 9, 12, 0x8b44f7af)
        MD5_F(c, d, a, b, 10, 17, 0xffff5bb1)
        MD5_F(b, c, d, a, 11, 22, 0x895cd7be)
        MD5_F(a, b, c, d, 12, 7, 0x6b901122)
        MD5_F(d, a, b, c, 13, 12, 0xfd987193)
        MD5_F(c, d, a, b, 14, 17, 0xa679438e)
        MD5_F(b, c, d, a, 15, 22, 0x49b40821)

        MD5_G(a, b, c, d, 1, 5, 0xf61e2562)
        MD5_G(d, a, b, c, 6, 9, 0xc040b340)
        MD5_G(c, d, a, b, 11, 14, 0x265e5a51)
        MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aa)
        MD5_G(a, b, c, d, 5, 5, 0xd62f105d)
        MD5_G(d, a, b, c, 10, 9, 0x02441453)
        MD5_G(c, d, a, b, 15, 14, 0xd8a1e681)
        MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8)
        MD5_G(a, b, c, d, 9, 5, 0x21e1cde6)
        MD5_G(d, a, b, c, 14, 9, 0xc33707d6)
        MD5_G(c, d, a, b, 3, 14, 0xf4d50d87)
        MD5_G(b, c, d, a, 8, 20, 0x455a14ed)
        MD5_G(a, b, c, d, 13, 5, 0xa9e3e905)
        MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8)
        MD5_G(c, d, a, b, 7, 14, 0x676f02d9)
        MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8a)

        MD5_H(a, b, c, d, 5, 4, 0xfffa3942)
        MD5_H(d, a, b, c, 8, 11, 0x8771f681)
        MD5_H(c, d, a, b, 11, 16, 0x6d9d6122)
        MD5_H(b, c, d, a, 14, 23, 0xfde5380c)
        MD5_H(a, b, c, d, 1, 4, 0xa4beea44)
        MD5_H(d, a, b, c, 4, 11, 0x4bdecfa9)
        MD5_H(c, d, a, b, 7, 16, 0xf6bb4b60)
        MD5_H(b, c, d, a, 10, 23, 0xbebfbc70)
        MD5_H(a, b, c, d, 13, 4, 0x289b7ec6)
        MD5_H(d, a, b, c, 0, 11, 0xeaa127fa)
        MD5_H(c, d, a, b, 3, 16, 0xd4ef3085)
        MD5_H(b, c, d, a, 6, 23, 0x04881d05)
        MD5_H(a, b, c, d, 9, 4, 0xd9d4d039)
        MD5_H(d, a, b, c, 12, 11, 0xe6db99e5)
        MD5_H(c, d, a, b, 15, 16, 0x1fa27cf8)
        MD5_H(b, c, d, a, 2, 23, 0xc4ac5665)

        MD5_I(a, b, c, d, 0, 6, 0xf4292244)
        MD5_I(d, a, b, c, 7, 10, 0x432aff97)
        MD5_I(c, d, a, b, 14, 15, 0xab9423a7)
        MD5_I(b, c, d, a, 5, 21, 0xfc93a039)
        MD5_I(a, b, c, d, 12, 6, 0x655b59c3)
        MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92)
        MD5_I(c, d, a, b, 10, 15, 0xffeff47d)
        MD5_I(b, c, d, a, 1, 21, 0x85845dd1)
        MD5_I(a, b, c, d, 8, 6, 0x6fa87e4f)
        MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0)
        MD5_I(c, d, a, b, 6, 15, 0xa3014314)
        MD5_I(b, c, d, a, 13, 21, 0x4e0811a1)
        MD5_I(a, b, c, d, 4, 6, 0xf7537e82)
        MD5_I(d, a, b, c, 11, 10, 0xbd3af235)
        MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bb)
        MD5_I(b, c, d, a, 9, 21, 0xeb86d391)

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void Md5::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    auto *bytes = reinterpret_cast<const unsigned char *>(data);
    length += quint64(size);
    if (pendingSize > 0) {
        const int taken = int(qMin<qint64>(64 - pendingSize, size));
        std::memcpy(pending + pendingSize, bytes, size_t(taken));
        pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (pendingSize < 64)
            return;
        addBlocks(pending, 1);
        pendingSize = 0;
    }
    addBlocks(bytes, size / 64);
    bytes += size - size % 64;
    pendingSize = int(size % 64);
    std::memcpy(pending, bytes, size_t(pendingSize));
}

QByteArray Md5::result()
{
    // A one bit, zeros up to 8 bytes short of a block, the length in bits.
    const quint64 bits = length * 8;
    unsigned char tail[72] = { 0x80 };
    const int padding = pendingSize < 56 ? 56 - pendingSize : 120 - pendingSize;
    qToLittleEndian<quint64>(bits, tail + padding);
    addData(reinterpret_cast<const char *>(tail), padding + 8);
    QByteArray digest(16, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<uint32_t>(state[i], digest.data() + 4 * i);
    return digest;
}
