// Lying sizes in a pack must fail before anything of that size is allocated. This program
// counts every allocation made through operator new while a pack is read.
#include "LanguagePack.h"
#include "PackBytes.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace {
bool gCounting = false;
std::size_t gAllocatedBytes = 0;
} // namespace

void* operator new(std::size_t size) {
    if (gCounting) {
        gAllocatedBytes += size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

struct TLyingCase {
    const char* Name;
    std::string Bytes;
};

std::string Padded(std::string bytes) {
    bytes.resize(40, 'x');
    return bytes;
}

const TLyingCase kLyingCases[] = {
    {"LanguageNameOf2e9Bytes", Padded(TPackBytes().Header().Length(2000000000).Bytes)},
    {"MarkerLengthOf2e9Bytes", Padded(TPackBytes().Length(2000000000).Bytes)},
    {"SectionCount65535", Padded(TPackBytes().Header().Str("E").Word(0).Word(65535).Bytes)},
    {"SectionNameOf2e9Bytes",
     Padded(TPackBytes().Header().Str("E").Word(0).Word(1).Length(2000000000).Bytes)},
};

class PackBoundsTest : public ::testing::TestWithParam<TLyingCase> {};

TEST_P(PackBoundsTest, FailsWithoutAllocatingMoreThanTheFile) {
    const std::string& bytes = GetParam().Bytes;
    ASSERT_EQ(bytes.size(), 40u);
    TLangPack pack;

    gAllocatedBytes = 0;
    gCounting = true;
    const bool loaded = pack.LoadFromBytes(bytes);
    gCounting = false;
    EXPECT_FALSE(loaded);
    EXPECT_LE(gAllocatedBytes, bytes.size());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("lying.lang");
    ASSERT_TRUE(TPackBytes().Raw(bytes).WriteTo(path));
    gAllocatedBytes = 0;
    gCounting = true;
    const bool loadedFromFile = pack.Load(path);
    gCounting = false;
    EXPECT_FALSE(loadedFromFile);
    // Qt's file engine needs about a kilobyte of its own; the lie asks for gigabytes or for
    // 65535 records.
    EXPECT_LE(gAllocatedBytes, 16u * 1024u);
}

INSTANTIATE_TEST_SUITE_P(Files, PackBoundsTest, ::testing::ValuesIn(kLyingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
