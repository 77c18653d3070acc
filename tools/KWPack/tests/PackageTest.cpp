// Packages checked with code nobody here wrote: OpenSSL for RSA, Camellia
// and SHA-256, the bzip2 tool; and the key block with the updater's own RSA.
#include "ArchiveWriter.h"
#include "Bzip2Layout.h"
#include "PackError.h"
#include "PackageBuilder.h"
#include <kw/archive/ArchiveFormat.h>
#include "ParallelCompressor.h"
#include "RsaKey.h"
#include "RsaPadding.h"
#include "PackTestSupport.h"

#include <kw/RSA.h>
#include <kw/bz2/KWDecompress.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>

namespace fs = boost::filesystem;
using namespace kwpack;
using namespace kwpack_test;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string Hex(const Bytes& bytes) { return testsupport::HexText(bytes.data(), bytes.size()); }

// c^e mod n with OpenSSL's public key operation, little-endian in and out.
Bytes PublicOperation(const fs::path& pem, const Bytes& block)
{
    EVP_PKEY* key = ReadPrivateKey(pem);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes in(block.rbegin(), block.rend()), out(in.size());
    std::size_t out_size = out.size();
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &out_size, in.data(), in.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return Bytes(out.rbegin(), out.rend());
}

// The payload the updater's RSA code unwraps from a key block, if any.
bool UpdaterUnwrap(const Bytes& key_file, const Bytes& block, Bytes& payload)
{
    kw::RSA rsa(key_file.data(), key_file.size());
    bool called = false;
    rsa.Encrypt(block.data(), block.size(), [&](const void* data, unsigned size) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        payload.assign(bytes, bytes + size);
        called = true;
    });
    return called;
}

} // namespace

TEST(KeyBlock, PaddingFollowsTheLayoutForEachModulusSize)
{
    const Bytes key(32, 0xAB);
    for (int bits : {1024, 2048, 1030, 4096}) {
        SCOPED_TRACE(bits);
        const Bytes block = PadKeyBlock(key.data(), key.size(), bits);
        const unsigned h = unsigned(bits) - 1, c = (h - 34) / 32, marker = h - 2;
        ASSERT_EQ(block.size(), std::size_t(bits + 7) / 8);
        EXPECT_TRUE(std::equal(key.begin(), key.end(), block.begin()));
        EXPECT_EQ(kw::archive::format::LoadLe32(&block[4 * c]), 32u);
        for (std::size_t i = 32; i < block.size(); ++i) {
            unsigned char expected = 0;
            if (i >= 4 * c && i < 4 * c + 4) expected = block[i];
            if (i == marker / 8) expected = static_cast<unsigned char>(1u << (marker % 8));
            EXPECT_EQ(block[i], expected) << "byte " << i;
        }
    }
    // 4C payload bytes fit, one more does not (2048 bits: C = 62).
    const Bytes long_payload(249, 1);
    EXPECT_NO_THROW(PadKeyBlock(long_payload.data(), 248, 2048));
    EXPECT_THROW(PadKeyBlock(long_payload.data(), 249, 2048), PackError);
}

TEST(KeyBlock, UpdaterRsaUnwrapsWhatThePrivateKeyWrapped)
{
    const TestKey& files = SharedKey();
    const RsaPrivateKey key = RsaPrivateKey::Load(testsupport::SystemEnv(), files.pem);
    const Bytes key_file = BytesOf(ReadFile(files.key_file));
    EXPECT_EQ(key_file, key.ModulusLittleEndian());

    Bytes content_key(32);
    for (int i = 0; i < 32; ++i) content_key[i] = static_cast<unsigned char>(i * 37 + 1);
    const Bytes padded = PadKeyBlock(content_key.data(), content_key.size(), key.bits());
    const Bytes block = key.PrivateOperation(padded);
    ASSERT_EQ(block.size(), key_file.size());
    EXPECT_EQ(PublicOperation(files.pem, block), padded);

    Bytes payload;
    ASSERT_TRUE(UpdaterUnwrap(key_file, block, payload));
    EXPECT_EQ(payload, content_key);
}

TEST(ParallelCompressor, WritesOneStreamWithTheSameBytesForEveryJobCount)
{
    // Three chunks: noise spans several blocks per chunk, text and
    // long runs (which bzip2 shortens before blocking) cross chunk ends.
    std::string input;
    std::uint32_t state = 99;
    for (int part = 0; input.size() < 9000000; ++part) {
        const std::size_t size = 700000 + std::size_t(part) * 91357;
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 1103515245u + 12345u;
            input += part % 3 == 0 ? char(state >> 23) : part % 3 == 1 ? char('a' + (state >> 28)) : char(i / 300 % 2);
        }
    }
    const auto compress = [&](unsigned jobs) {
        std::string out;
        ParallelCompressor compressor(jobs, [&](const unsigned char* data, std::size_t size) { out.append((const char*)data, size); });
        for (std::size_t done = 0; done < input.size(); done += 100003)
            compressor.Write(reinterpret_cast<const unsigned char*>(input.data()) + done, std::min<std::size_t>(100003, input.size() - done));
        compressor.Finish();
        return out;
    };
    const std::string one = compress(1), two = compress(2);
    EXPECT_TRUE(one == two) << "one job and two jobs gave different streams";
    EXPECT_TRUE(compress(2) == two) << "two runs with two jobs gave different streams";

    TempDir dir;
    WriteFile(dir / "out.bz2", two);
    if (testsupport::HasHostTools()) {
        EXPECT_EQ(testsupport::RunHostTool({"bzip2", "-t", "out.bz2"}, dir.path()).exit_code, 0);
    }
    std::string decompressed;
    kw::bz2::KWDecompress decompressor(1 << 16, 0, 0);
    decompressor.Decompress(two.data(), unsigned(two.size()), true, [&](const void* data, unsigned size) {
        decompressed.append(static_cast<const char*>(data), size);
    });
    EXPECT_TRUE(decompressed == input) << "decompressed " << decompressed.size() << " of " << input.size() << " bytes";
}

TEST(Bzip2Layout, CountsTheBlocksWhoseCrcsTheStreamFoldsAndNoChanceMagic)
{
    // One block whose data holds the block magic, off the byte grid, with a
    // made-up CRC behind it; the end marker's CRC says which blocks are real.
    const auto stream = [](std::uint32_t end_crc) {
        std::string bits;
        const auto put = [&](std::uint64_t value, int count) {
            for (int i = count - 1; i >= 0; --i) bits += char('0' + (value >> i & 1));
        };
        put(0x425A6839, 32);
        put(0x314159265359, 48), put(0xDEADBEEF, 32), put(5, 3);
        put(0x314159265359, 48), put(0x12345678, 32), put(0x2A, 7);
        put(0x177245385090, 48), put(end_crc, 32);
        std::vector<unsigned char> bytes((bits.size() + 7) / 8);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1') bytes[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        return bytes;
    };
    const std::uint64_t end = 32 + 80 + 3 + 80 + 7;
    Bzip2Layout layout = LocateBlocks(stream(0xDEADBEEF));
    EXPECT_EQ(1u, layout.blocks);
    EXPECT_EQ(end, layout.end);
    EXPECT_EQ(0xDEADBEEFu, layout.crc);
    const std::uint32_t both = (0xDEADBEEFu << 1 | 0xDEADBEEFu >> 31) ^ 0x12345678u;
    EXPECT_EQ(2u, LocateBlocks(stream(both)).blocks);
    EXPECT_THROW(LocateBlocks(stream(1)), PackError);
    // Joined streams: blocks folded one by one give what a stream's own fold
    // carried onto the blocks before it gives.
    const std::uint32_t one_by_one = FoldAfter(FoldAfter(FoldAfter(0, 1, 0xDEADBEEF), 1, 0x12345678), 1, 0xCAFEF00D);
    EXPECT_EQ(one_by_one, FoldAfter(0xDEADBEEF, 2, FoldAfter(0x12345678, 1, 0xCAFEF00D)));
}

TEST(Package, DecryptsWithStandardToolsToABzip2StreamWhoseDigestIsTheKey)
{
    TempDir dir;
    WriteFile(dir / "src/update.xml", "<update from=\"1.0\" to=\"1.1\" />\n");
    std::string mixed;
    for (int i = 0; i < 200000; ++i) mixed += char(i % 251 == 0 ? i * 13 : 'a' + i % 7);
    WriteFile(dir / "src/bin/data.bin", mixed);
    WriteFile(dir / "src/日本語.txt", "テキスト");
    std::string noise(1000000, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 23);
    WriteFile(dir / "src/noise.bin", noise);  // incompressible and beyond one 900k block

    BuildOptions options;
    options.source = dir / "src";
    options.package = dir / "out.kwu";
    options.key = SharedKey().pem;
    options.jobs = 2;
    const BuildSummary summary = BuildPackage(testsupport::SystemEnv(), options);

    const std::string package = ReadFile(options.package);
    const Bytes key_file = BytesOf(ReadFile(SharedKey().key_file));
    const std::size_t k = key_file.size();
    ASSERT_EQ(package.size(), summary.package_bytes);
    ASSERT_GT(package.size(), 12 + k);
    EXPECT_EQ(package.substr(0, 8), "pukw0111");
    const Bytes block(package.begin() + 8, package.begin() + 8 + long(k));
    const std::uint32_t length = kw::archive::format::LoadLe32(reinterpret_cast<const unsigned char*>(&package[8 + k]));
    EXPECT_EQ(length, summary.compressed_bytes);
    const std::string ciphertext = package.substr(12 + k);
    EXPECT_EQ(ciphertext.size(), (length + 15) / 16 * 16);

    Bytes content_key;
    ASSERT_TRUE(UpdaterUnwrap(key_file, block, content_key));
    ASSERT_EQ(content_key.size(), 32u);

    if (!testsupport::HasHostTools()) GTEST_SKIP() << "needs the openssl and bzip2 tools of a Linux host";
    WriteFile(dir / "body.enc", ciphertext);
    ASSERT_EQ(testsupport::RunHostTool({"openssl", "enc", "-d", "-camellia-256-ecb", "-nopad", "-K", Hex(content_key),
                                        "-in", "body.enc", "-out", "body.dec"}, dir.path()).exit_code, 0);
    const std::string decrypted = ReadFile(dir / "body.dec");
    const std::string plain = decrypted.substr(0, length);
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest.data());
    EXPECT_EQ(digest, content_key);
    // The zero padding of the last block is not part of the stream.
    EXPECT_TRUE(std::all_of(decrypted.begin() + length, decrypted.end(), [](char c) { return c == 0; }));

    WriteFile(dir / "body.bz2", plain);
    ASSERT_EQ(testsupport::RunHostTool({"bzip2", "-d", "body.bz2"}, dir.path()).exit_code, 0);
    const std::string archive = ReadFile(dir / "body");
    std::string expected;
    WriteArchiveStream(testsupport::SystemEnv(), options.source, ScanTree(testsupport::SystemEnv(), options.source), "KWUP0111",
                       [&](const unsigned char* data, std::size_t size) { expected.append((const char*)data, size); });
    EXPECT_EQ(archive.size(), summary.archive_bytes);
    EXPECT_TRUE(archive == expected) << "the decompressed archive differs from the written stream";
}

TEST(Package, RefusesBeforeWritingAnything)
{
    TempDir dir;
    WriteFile(dir / "src/a.txt", "a");
    BuildOptions options;
    options.source = dir / "src";
    options.package = dir / "out.kwu";
    options.key = dir / "missing.pem";
    EXPECT_THROW(BuildPackage(testsupport::SystemEnv(), options), PackError);

    // A file that is no key.
    WriteFile(dir / "bad.pem", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    options.key = dir / "bad.pem";
    EXPECT_THROW(BuildPackage(testsupport::SystemEnv(), options), PackError);

    options.key = SharedKey().pem;
    options.version = "0112";  // newer than any updater accepts
    EXPECT_THROW(BuildPackage(testsupport::SystemEnv(), options), PackError);
    options.version = "01a1";
    EXPECT_THROW(BuildPackage(testsupport::SystemEnv(), options), PackError);
    options.version = "0100";
    BuildPackage(testsupport::SystemEnv(), options);
    EXPECT_EQ(ReadFile(options.package).substr(0, 8), "pukw0100");

    const std::string first = ReadFile(options.package);
    WriteFile(dir / "src/b.txt", "b");
    EXPECT_THROW(BuildPackage(testsupport::SystemEnv(), options), PackError);
    EXPECT_EQ(ReadFile(options.package), first);
    options.force = true;
    BuildPackage(testsupport::SystemEnv(), options);
    EXPECT_NE(ReadFile(options.package), first);
    // Nothing but the package is left next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}
