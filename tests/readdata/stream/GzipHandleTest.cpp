// GzipHandleTest.cpp: plain gzip streams against the gzip tool: members,
// concatenation, truncation and misuse.
#include "readdata/stream/GzipHandle.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"

namespace {

std::unique_ptr<GzipHandle> openGzip(const std::string& path, const char* mode) {
  std::unique_ptr<IOHandle> inner = openIOHandle(path.c_str(), mode);
  EXPECT_TRUE(inner) << path;
  return std::make_unique<GzipHandle>(std::move(inner), parseCompressLevel(mode));
}

std::string gunzip(const std::string& path) {
  TempDir dir;
  EXPECT_EQ(shell("gzip -dc '" + path + "' > '" + dir.file("out") + "'"), 0);
  return readFile(dir.file("out"));
}

TEST(GzipHandleTest, WrittenMembersReadByGzip) {
  TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string data = sampleData(size);
    auto out = openGzip(dir.file("w.gz"), "w6");
    ASSERT_EQ(out->error(), 0);
    ASSERT_EQ(out->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(out->close(), 0);
    EXPECT_EQ(shell("gzip -t '" + dir.file("w.gz") + "'"), 0);
    EXPECT_SAME_TEXT(gunzip(dir.file("w.gz")), data);
    auto in = openGzip(dir.file("w.gz"), "r");
    EXPECT_SAME_TEXT(readAll(*in), data);
  }
  // Incompressible data at level 0 still finishes its member at close.
  std::string noise(200000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 2654435761u >> 13);
  auto out = openGzip(dir.file("u.gz"), "wu");
  ASSERT_EQ(out->write(noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
  ASSERT_EQ(out->close(), 0);
  EXPECT_SAME_TEXT(gunzip(dir.file("u.gz")), noise);
}

TEST(GzipHandleTest, ReadsConcatenatedMembersAndBgzf) {
  TempDir dir;
  const std::string a = sampleData(50000, 1), b = sampleData(70000, 2);
  writeFile(dir.file("a"), a);
  writeFile(dir.file("b"), b);
  ASSERT_EQ(shell("gzip -c '" + dir.file("a") + "' > '" + dir.file("ab.gz") + "' && gzip -9c '" +
                  dir.file("b") + "' >> '" + dir.file("ab.gz") + "'"),
            0);
  auto in = openGzip(dir.file("ab.gz"), "r");
  EXPECT_SAME_TEXT(readAll(*in), a + b);
  EXPECT_EQ(in->size(), static_cast<std::int64_t>(readFile(dir.file("ab.gz")).size()));
  // BGZF is valid multi-member gzip.
  ASSERT_EQ(shell("bgzip -c '" + dir.file("b") + "' > '" + dir.file("b.bgz") + "'"), 0);
  auto bgzf = openGzip(dir.file("b.bgz"), "r");
  EXPECT_SAME_TEXT(readAll(*bgzf), b);
  // A real file of another project.
  if (haveSharedTestData()) {
    const std::string real = sharedTestData("hts-specs/test/cram/codecs/gzip/q8.gz");
    auto q8 = openGzip(real, "r");
    EXPECT_SAME_TEXT(readAll(*q8), gunzip(real));
  }
}

TEST(GzipHandleTest, TruncatedOrPlainInputIsEIO) {
  TempDir dir;
  const std::string data = sampleData(40000, 3);
  writeFile(dir.file("d"), data);
  ASSERT_EQ(shell("gzip -c '" + dir.file("d") + "' > '" + dir.file("d.gz") + "'"), 0);
  const std::string whole = readFile(dir.file("d.gz"));
  // Cut in the header, in the data, in the trailer; and a second member cut short.
  for (std::size_t keep : {std::size_t{5}, whole.size() / 2, whole.size() - 4,
                           whole.size() + 15}) {
    SCOPED_TRACE(keep);
    std::string cut = keep <= whole.size() ? whole.substr(0, keep) : whole + whole.substr(0, 15);
    writeFile(dir.file("cut.gz"), cut);
    auto in = openGzip(dir.file("cut.gz"), "r");
    int failure = 0;
    readAll(*in, 10000, &failure);
    EXPECT_EQ(failure, EIO);
  }
  auto plain = openGzip(dir.file("d"), "r");
  char buf[10];
  EXPECT_EQ(plain->read(buf, 10), -1);
  EXPECT_EQ(plain->error(), EIO);
  writeFile(dir.file("empty"), "");
  auto empty = openGzip(dir.file("empty"), "r");
  EXPECT_EQ(empty->read(buf, 10), 0);
}

// Corrupt gzip data are refused with the byte of the compressed file where
// inflating stopped and what zlib found: a trailer whose CRC32 or ISIZE does
// not match the data (zlib checks both), damaged deflate data, a member cut
// short, and data after the zero padding.
TEST(GzipHandleTest, CorruptDataSayWhereAndWhat) {
  TempDir dir;
  const std::string data = sampleData(40000, 3);
  writeFile(dir.file("d"), data);
  ASSERT_EQ(shell("gzip -n -c '" + dir.file("d") + "' > '" + dir.file("d.gz") + "'"), 0);
  const std::string whole = readFile(dir.file("d.gz"));
  const std::size_t n = whole.size();
  struct Case {
    const char* what;
    std::string bytes;
    std::string where;  // after "gzip data at byte "
  };
  auto flipped = [&whole](std::size_t at) {
    std::string bytes = whole;
    bytes[at] ^= 0x01;
    return bytes;
  };
  const Case cases[] = {
      {"CRC32", flipped(n - 8), std::to_string(n - 4) + ": incorrect data check"},  // read up to the CRC32
      {"ISIZE", flipped(n - 4), std::to_string(n) + ": incorrect length check"},
      {"cut in the trailer", whole.substr(0, n - 4), std::to_string(n - 4) + ": the file ends inside a gzip member"},
      {"second member cut", whole + whole.substr(0, 15),
       std::to_string(n + 15) + ": the file ends inside a gzip member"},
      {"data after zeros", whole + std::string(4, '\0') + "x",
       std::to_string(n + 4) + ": data after the zero bytes that end the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("bad.gz"), c.bytes);
    auto in = openGzip(dir.file("bad.gz"), "r");
    int failure = 0;
    readAll(*in, 10000, &failure);
    EXPECT_EQ(failure, EIO);
    EXPECT_EQ(in->error_where(), "gzip data at byte " + c.where);
    EXPECT_EQ(readErrorText(*in), std::string(std::strerror(EIO)) + " (gzip data at byte " + c.where + ")");
  }
  // Damaged deflate data: zlib's word, at a byte inside the member.
  writeFile(dir.file("bad.gz"), flipped(n / 2));
  auto in = openGzip(dir.file("bad.gz"), "r");
  int failure = 0;
  readAll(*in, 10000, &failure);
  EXPECT_EQ(failure, EIO);
  EXPECT_EQ(in->error_where().rfind("gzip data at byte ", 0), 0u) << in->error_where();
  auto sound = openGzip(dir.file("d.gz"), "r");
  EXPECT_EQ(readAll(*sound, 10000, &failure), data);
  EXPECT_EQ(sound->error_where(), "");
}

// gzip ignores zero bytes after the last member (a padded block device or
// tape); zeros followed by anything else are trailing garbage, which gzip
// warns about (status 2) and which is damage here.
TEST(GzipHandleTest, ZeroPaddingAfterTheLastMemberReadsLikeGzip) {
  TempDir dir;
  const std::string a = sampleData(30000, 4), b = sampleData(500, 5);
  writeFile(dir.file("a"), a);
  writeFile(dir.file("b"), b);
  ASSERT_EQ(shell("gzip -c '" + dir.file("a") + "' > '" + dir.file("a.gz") + "' && gzip -c '" +
                  dir.file("b") + "' > '" + dir.file("b.gz") + "'"),
            0);
  const std::string ga = readFile(dir.file("a.gz")), gb = readFile(dir.file("b.gz"));
  const std::string zeros(100000, '\0');  // more than one read of the inner stream
  struct Case {
    const char* name;
    std::string file;
    bool good;
  };
  const Case cases[] = {
      {"one zero", ga + zeros.substr(0, 1), true},
      {"zeros across reads", ga + zeros, true},
      {"two members, zeros", ga + gb + zeros.substr(0, 512), true},
      {"zeros, then a byte", ga + zeros.substr(0, 10) + "x", false},
      {"zeros, then a member", ga + zeros.substr(0, 10) + gb, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("padded.gz"), c.file);
    EXPECT_EQ(shell("gzip -dc '" + dir.file("padded.gz") + "' > '" + dir.file("theirs") + "' 2>/dev/null"),
              c.good ? 0 : 2 << 8);
    auto in = openGzip(dir.file("padded.gz"), "r");
    int failure = 0;
    const std::string ours = readAll(*in, 10000, &failure);
    if (c.good) {
      EXPECT_EQ(failure, 0);
      EXPECT_SAME_TEXT(ours, readFile(dir.file("theirs")));
    } else {
      EXPECT_EQ(failure, EIO);
    }
  }
  // A file of zeros alone is no gzip file.
  writeFile(dir.file("zeros.gz"), zeros.substr(0, 100));
  auto in = openGzip(dir.file("zeros.gz"), "r");
  char buf[10];
  EXPECT_EQ(in->read(buf, sizeof buf), -1);
}

TEST(GzipHandleTest, NoSeekNoCloneWrongDirection) {
  TempDir dir;
  writeFile(dir.file("x"), "x");
  ASSERT_EQ(shell("gzip -c '" + dir.file("x") + "' > '" + dir.file("x.gz") + "'"), 0);
  auto in = openGzip(dir.file("x.gz"), "r");
  EXPECT_EQ(in->seek(0, SEEK_CUR), -1);
  EXPECT_EQ(in->error(), EINVAL);
  EXPECT_EQ(in->clone(), nullptr);
  char c = 'y';
  EXPECT_EQ(in->write(&c, 1), -1);
  EXPECT_EQ(in->error(), EBADF);
  auto out = openGzip(dir.file("y.gz"), "w");
  EXPECT_EQ(out->read(&c, 1), -1);
  EXPECT_EQ(out->error(), EBADF);
  std::unique_ptr<IOHandle> sibling = out->open(dir.file("z.gz").c_str(), "w9");
  ASSERT_TRUE(sibling);
  ASSERT_EQ(sibling->write("zz", 2), 2);
  ASSERT_EQ(sibling->close(), 0);
  EXPECT_EQ(gunzip(dir.file("z.gz")), "zz");
}

TEST(GzipHandleTest, ZlibErrorTexts) {
  struct Case {
    int code;
    const char* text;
  };
  for (Case c : {Case{Z_STREAM_END, "stream end"}, Case{Z_NEED_DICT, "need dictionary"},
                 Case{Z_STREAM_ERROR, "stream error"}, Case{Z_DATA_ERROR, "data error"},
                 Case{Z_MEM_ERROR, "insufficient memory"}, Case{Z_BUF_ERROR, "buffer error"},
                 Case{Z_VERSION_ERROR, "incompatible version"}, Case{0, ""}, Case{3, ""}})
    EXPECT_STREQ(zlibErrorText(c.code), c.text) << c.code;
  errno = 0;
  EXPECT_STREQ(zlibErrorText(Z_ERRNO), "file error");
  errno = ENOENT;
  EXPECT_STREQ(zlibErrorText(Z_ERRNO), std::strerror(ENOENT));
}

}  // namespace
