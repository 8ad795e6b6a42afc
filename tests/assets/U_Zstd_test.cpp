#include "assets/U_Zstd.h"

#include "assets/U_ZipArchive.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace assets;

namespace {

const QString kSuite = QStringLiteral(QL_TESTDATA_DIR "/zstd/");
const QString kFixtures = QStringLiteral(QL_TESTS_DIR "/assets/data/zstd/");

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) b.append(char(x));
    return b;
}

std::string Sha256(const QByteArray& b) {
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().toStdString();
}

// The message the decoder refuses the data with, or "" when it decodes.
std::string Refusal(const QByteArray& data, int64_t maxOut = kZstdOutputCap) {
    try {
        ZstdDecompress(data, maxOut);
        return "";
    } catch (const EZstdError& e) {
        return e.what();
    }
}

// --- Hand-built frames ----------------------------------------------------------------------

QByteArray Le(uint64_t v, int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// A frame header: single segment with a 1-byte content size when contentSize >= 0 (< 256), else
// a window byte and no size.
QByteArray Header(int contentSize, bool checksum = false) {
    QByteArray h = Le(0xFD2FB528u, 4);
    if (contentSize >= 0) {
        h.append(char(0x20 | (checksum ? 4 : 0)));
        h.append(char(contentSize));
    } else {
        h.append(char(checksum ? 4 : 0));
        h.append(char(0x00));  // window descriptor
    }
    return h;
}

QByteArray BlockHeader(bool last, int type, uint32_t size) { return Le((size << 3) | (uint32_t(type) << 1) | (last ? 1 : 0), 3); }

QByteArray RawBlock(const QByteArray& data, bool last = true) { return BlockHeader(last, 0, uint32_t(data.size())) + data; }

// A compressed block of raw literals and one sequence whose three codes use RLE tables, so the
// bitstream holds only the offset's extra bits (no state bits): literal length 4 (code 4),
// match length 4 (code 1), offset code ofCode with ofExtra in ofCode bits.
QByteArray OneSequenceBlock(const QByteArray& lits4, int ofCode, int ofExtra, bool last = true) {
    QByteArray c;
    c.append(char(4 << 3));  // raw literals, 4 bytes
    c.append(lits4);
    c.append(char(1));     // one sequence
    c.append(char(0x54));  // RLE mode for literal lengths, offsets and match lengths
    c.append(char(4));     // literal-length code
    c.append(char(ofCode));
    c.append(char(1));  // match-length code
    c.append(char(ofExtra | (1 << ofCode)));  // the extra bits under the end marker
    return BlockHeader(last, 2, uint32_t(c.size())) + c;
}

}  // namespace

// Frames of the reference suite with the content they must decode to (size and SHA-256 prefix as
// made by the reference tool, except the errata frames that older reference versions refused).
TEST(Zstd, ReferenceSuiteFramesDecodeToTheirContent) {
    struct Case {
        const char* file;
        int64_t size;
        const char* shaPrefix;
    };
    const Case cases[] = {
        {"golden-decompression/block-128k.zst", 131068, "6720034189935842"},
        {"golden-decompression/empty-block.zst", 0, "e3b0c44298fc1c14"},
        {"golden-decompression/rle-first-block.zst", 1048576, "30e14955ebf13522"},
        {"errata-doc-frames/compressed_block_0lit_0seq.zst", 0, "e3b0c44298fc1c14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray out = ZstdDecompress(ReadAll(kSuite + c.file));
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(Sha256(out).substr(0, 16), c.shaPrefix);
    }
    EXPECT_EQ(ZstdDecompress(ReadAll(kSuite + "golden-decompression/zeroSeq_2B.zst")), QByteArray("Hello World!\n"));
    // The first block is an RLE block of the full block size, then one more RLE byte.
    EXPECT_EQ(ZstdDecompress(ReadAll(kSuite + "errata-doc-frames/first_block_rle.zst")), QByteArray(131073, '\0'));
}

// Offset 0, a Huffman stream whose final state is cut off, and bytes after an empty sequence
// section: lenient decoders produced output for these.
TEST(Zstd, ReferenceSuiteErrorFramesAreRefused) {
    const QStringList files = QDir(kSuite + "golden-decompression-errors").entryList({"*.zst"}, QDir::Files);
    ASSERT_EQ(files.size(), 3);
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(Refusal(ReadAll(kSuite + "golden-decompression-errors/" + f)), kZstdCorruptMessage);
    }
}

TEST(Zstd, SecondSuiteGoodFramesMatchTheirOriginals) {
    for (const char* zipName : {"good.zip", "large.zip"}) {
        auto zip = TZipReader::OpenFile(kSuite + "klauspost/" + zipName);
        ASSERT_TRUE(zip) << zipName;
        int pairs = 0;
        for (const QString& name : zip->Names()) {
            if (!name.endsWith(".zst")) continue;
            const auto original = zip->Read(name.chopped(4));
            if (!original) continue;  // a frame without its original (a fuzzer find): decodes at all
            SCOPED_TRACE(name.toStdString());
            const auto frame = zip->Read(name);
            ASSERT_TRUE(frame);
            EXPECT_EQ(ZstdDecompress(*frame), *original);
            ++pairs;
        }
        EXPECT_GT(pairs, 0) << zipName;
    }
}

TEST(Zstd, SecondSuiteBadFramesAreRefused) {
    auto zip = TZipReader::OpenFile(kSuite + "klauspost/bad.zip");
    ASSERT_TRUE(zip);
    int frames = 0;
    for (const QString& name : zip->Names()) {
        if (!name.endsWith(".zst")) continue;
        SCOPED_TRACE(name.toStdString());
        const auto frame = zip->Read(name);
        ASSERT_TRUE(frame);
        // One of them names a dictionary before anything else goes wrong.
        EXPECT_EQ(Refusal(*frame), name.startsWith("c305351c") ? kZstdDictionaryMessage : kZstdCorruptMessage);
        ++frames;
    }
    EXPECT_EQ(frames, 32);
}

// Frames made by Debian's zstd: text and random corpora at levels 1, 3, 9, 19 with and without
// checksum and content size, several blocks, a 9 MiB match distance, concatenated and skippable
// frames (see make_fixtures.py beside them).
TEST(Zstd, RoundTripFixturesDecodeToTheirOriginals) {
    QFile manifest(kFixtures + "MANIFEST.txt");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    int frames = 0;
    while (!manifest.atEnd()) {
        const QString line = QString::fromUtf8(manifest.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList f = line.split(' ');
        ASSERT_EQ(f.size(), 3) << line.toStdString();
        SCOPED_TRACE(f[0].toStdString());
        const QByteArray out = ZstdDecompress(ReadAll(kFixtures + f[0]));
        EXPECT_EQ(out.size(), f[1].toLongLong());
        EXPECT_EQ(Sha256(out), f[2].toStdString());
        ++frames;
    }
    EXPECT_GE(frames, 32 + 3);
}

TEST(Zstd, ContainerEdgeCases) {
    const QByteArray abc = Header(3) + RawBlock("abc");
    const QByteArray skip = Le(0x184D2A53u, 4) + Le(2, 4) + "zz";
    struct Case {
        const char* what;
        QByteArray data;
        const char* out;  // nullptr: refused as corrupt
    };
    const Case cases[] = {
        {"empty input", QByteArray(), ""},
        {"three bytes", Bytes({0x28, 0xB5, 0x2F}), nullptr},
        {"one frame", abc, "abc"},
        {"two frames", abc + Header(-1) + RawBlock("de"), "abcde"},
        {"skippable then frame", skip + abc, "abc"},
        {"lone skippable", skip, ""},
        {"skippable shorter than its size", Le(0x184D2A50u, 4) + Le(3, 4) + "zz", nullptr},
        {"skippable header cut", Le(0x184D2A50u, 4) + Bytes({1, 0}), nullptr},
        {"unknown magic", Le(0xFD2FB527u, 4) + abc.mid(4), nullptr},
        {"reserved descriptor bit", Header(3).left(4) + Bytes({0x28, 3}) + RawBlock("abc"), nullptr},
        {"header cut", Header(3).left(5), nullptr},
        {"no last block", Header(3) + RawBlock("abc", false), nullptr},
        {"raw block cut", Header(3) + BlockHeader(true, 0, 3) + "ab", nullptr},
        {"reserved block type", Header(3) + BlockHeader(true, 3, 3) + "abc", nullptr},
        {"content size larger than content", Header(4) + RawBlock("abc"), nullptr},
        {"content size smaller than content", Header(2) + RawBlock("abc"), nullptr},
        {"trailing garbage", abc + "x", nullptr},
        {"dictionary id 0 in a 1-byte field",
         Le(0xFD2FB528u, 4) + Bytes({0x21, 0x00, 0x03}) + RawBlock("abc"), "abc"},
        {"RLE block", Header(5) + BlockHeader(true, 1, 5) + "q", "qqqqq"},
        {"checksum cut", Header(3, true) + RawBlock("abc") + Bytes({1, 2}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.out) {
            EXPECT_EQ(ZstdDecompress(c.data), QByteArray(c.out));
        } else {
            EXPECT_EQ(Refusal(c.data), kZstdCorruptMessage);
        }
    }
}

TEST(Zstd, NamedDictionaryIsRefusedWithItsOwnMessage) {
    const QByteArray frame = Le(0xFD2FB528u, 4) + Bytes({0x21, 0x01, 0x03}) + RawBlock("abc");
    EXPECT_EQ(Refusal(frame), kZstdDictionaryMessage);
    const QByteArray fourBytes = Le(0xFD2FB528u, 4) + Bytes({0x03, 0x00, 0, 0, 0, 0x80}) + RawBlock("abc");
    EXPECT_EQ(Refusal(fourBytes), kZstdDictionaryMessage);
}

TEST(Zstd, BlockSizeLimit) {
    const auto frame = [](uint32_t n) {
        return Le(0xFD2FB528u, 4) + Bytes({0x00, 0x70}) + BlockHeader(true, 0, n) + QByteArray(qsizetype(n), 'x');
    };
    EXPECT_EQ(ZstdDecompress(frame(131072)).size(), 131072);
    EXPECT_EQ(Refusal(frame(131073)), kZstdCorruptMessage);
    // An RLE block may not pass the limit either.
    EXPECT_EQ(Refusal(Header(-1) + BlockHeader(true, 1, 131073) + "x"), kZstdCorruptMessage);
    // A window below 128 KiB lowers the limit: Header(-1) declares 1 KiB.
    EXPECT_EQ(ZstdDecompress(Header(-1) + BlockHeader(true, 1, 1024) + "x").size(), 1024);
    EXPECT_EQ(Refusal(Header(-1) + BlockHeader(true, 1, 1025) + "x"), kZstdCorruptMessage);
    EXPECT_EQ(Refusal(Header(-1) + RawBlock(QByteArray(1025, 'r'))), kZstdCorruptMessage);
}

TEST(Zstd, ChecksumMustMatchTheContent) {
    const QByteArray good = ReadAll(kFixtures + "short-5-sum.zst");
    ASSERT_EQ(ZstdDecompress(good).size(), 5);
    QByteArray bad = good;
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x40);
    EXPECT_EQ(Refusal(bad), kZstdCorruptMessage);
    EXPECT_EQ(ZstdXXH64(nullptr, 0), 0xEF46DB3751D8E999ULL);
}

TEST(Zstd, MatchesStayWithinTheirFrame) {
    // Offset 4 (code 2, extra 3): copies the four literals.
    const QByteArray ok = Header(8) + OneSequenceBlock("abcd", 2, 3);
    EXPECT_EQ(ZstdDecompress(ok), QByteArray("abcdabcd"));
    // Offset 7 (code 3, extra 2) with 4 bytes in the frame, even when an earlier frame produced 3.
    const QByteArray far = Header(8) + OneSequenceBlock("abcd", 3, 2);
    EXPECT_EQ(Refusal(far), kZstdCorruptMessage);
    EXPECT_EQ(Refusal(Header(3) + RawBlock("xyz") + far), kZstdCorruptMessage);
    // The same offset is fine once the frame itself holds enough bytes.
    const QByteArray near = Header(-1) + RawBlock("xyz", false) + OneSequenceBlock("abcd", 3, 2);
    EXPECT_EQ(ZstdDecompress(near), QByteArray("xyzabcdxyza"));
}

TEST(Zstd, SequenceBitstreamMustEndExactly) {
    // An extra zero bit under the end marker: one bit the sequence never reads.
    QByteArray frame = Header(8) + OneSequenceBlock("abcd", 2, 3);
    frame[frame.size() - 1] = char((3 << 1) | (1 << 3));
    EXPECT_EQ(Refusal(frame), kZstdCorruptMessage);
}

TEST(Zstd, OutputLimitRefusesAsSoonAsItWouldBePassed) {
    const QByteArray frame = ReadAll(kFixtures + "text-l3.zst");  // no content size in the header
    const int64_t n = ZstdDecompress(frame).size();
    EXPECT_EQ(ZstdDecompress(frame, n).size(), n);
    EXPECT_EQ(Refusal(frame, n - 1), kZstdCorruptMessage);
    // A declared size above the limit is refused before any block is read.
    const QByteArray huge = Le(0xFD2FB528u, 4) + Bytes({0xE0}) + Le(1ULL << 40, 8) + BlockHeader(true, 1, 16) + "x";
    EXPECT_EQ(Refusal(huge), kZstdCorruptMessage);
    // A small frame expanding far past the limit stops at it (window 16 MiB, full RLE blocks).
    QByteArray bomb = Le(0xFD2FB528u, 4) + Bytes({0x00, 0x70});
    for (int i = 0; i < 8200; ++i) bomb += BlockHeader(false, 1, 131072) + "x";
    bomb += BlockHeader(true, 1, 1) + "x";
    EXPECT_EQ(Refusal(bomb, 1 << 20), kZstdCorruptMessage);
}

// Cutting a valid frame anywhere, or flipping any of its bytes, gives either a refusal or a
// decode; never a crash (the sanitizer build watches the reads).
TEST(Zstd, DamagedFramesFailCleanly) {
    const QByteArray frame = ReadAll(kFixtures + "text-l19-sum.zst");
    for (qsizetype n = 0; n < frame.size(); n += 97) EXPECT_EQ(Refusal(frame.left(n)), n == 0 ? "" : kZstdCorruptMessage);
    for (qsizetype i = 0; i < frame.size(); i += 13) {
        QByteArray f = frame;
        f[i] = char(f[i] ^ 0x5A);
        const std::string r = Refusal(f);
        EXPECT_TRUE(r.empty() || r == kZstdCorruptMessage || r == kZstdDictionaryMessage);
    }
}
