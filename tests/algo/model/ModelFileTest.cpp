// ModelFileTest.cpp: model files round-trip, open with two independent
// codecs (python3-cryptography and the openssl command line) and are opened
// from theirs; damaged, foreign and remote files.
#include "algo/model/ModelFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/model/ModelKeys.h"
#include "base/http/HTTPText.h"
#include "testutil/RemoteServers.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Ends in its own newline, so its size is also the offset of the first base64 character in a saved
// file; the damage cases below count from there. It holds no single quote, which lets the shell
// commands wrap it in single quotes.
const std::string kDateLine = "##Created on 2018-8-7 by Kestrova Inc \n";

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so the failure shows only in the caller's comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the path held. The temporary stream closes at the end of the statement, so the
// file is complete before a command or a load reads it.
void spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Text that deflate cannot shrink much, so the envelope spans many chunks.
std::string noisyText(std::size_t size) {
  std::string s;
  // The fixed start value makes the text the same on every run, and a shorter text is a prefix of
  // a longer one.
  std::uint64_t x = 12345;
  while (s.size() < size) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top six bits give 0 to 63, so the characters run from the blank (32) to "_" (95):
    // printable, without newlines, but with quotes and backslashes among them. The high bits are
    // taken because the low bits of such a generator repeat after short periods.
    s += static_cast<char>(' ' + (x >> 58));
  }
  return s;
}

// What one load returned together with what it wrote to stderr, so a test can check the result and
// the message from the same call.
struct LoadResult {
  bool ok = false;
  std::string header, payload, messages;
};

LoadResult load(const std::string& path) {
  LoadResult r;
  // Only one stderr capture can be active at a time, so load() must not be called while a test
  // holds a capture of its own.
  testing::internal::CaptureStderr();
  r.ok = loadModelFile(path, r.header, r.payload);
  r.messages = testing::internal::GetCapturedStderr();
  return r;
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so after a failed save
// the calling test still runs on.
void save(const std::string& path, const std::string& header, const std::string& payload) {
  ASSERT_TRUE(saveModelFile(path, header, payload)) << path;
}

std::string scriptPath(const std::string& name) {
  return std::string(KESTROVA_TEST_DATA) + "/algo/model/" + name;
}

// The built-in pair as DER files, for the peer codecs.
struct KeyFiles {
  // Must stay the first member: the initializers of key and cert call dir.file(), and members are
  // initialized in the order of their declaration.
  TempDir dir;
  std::string key = dir.file("key.der"), cert = dir.file("cert.der");
  KeyFiles() {
    std::span<const unsigned char> k = modelOpeningKey(), c = modelSealingCertificate();
    spill(key, std::string(k.begin(), k.end()));
    spill(cert, std::string(c.begin(), c.end()));
  }
};

// The two peers, called the same way: "open KEY FILE" prints the payload,
// "seal CERT FILE HEADER" seals standard input.
const std::vector<std::string> kPeers = {std::string(KESTROVA_PYTHON) + " " + scriptPath("model_file_peer.py"),
                                         "bash " + scriptPath("model_file_openssl.sh")};

}  // namespace

TEST(ModelFileTest, RoundTripsHeadersAndPayloads) {
  TempDir dir;
  // 9002 characters with "#" and newline: two full pieces of 4095 and a third of 812.
  const std::string longLine = "#" + std::string(9000, 'h') + "\n";
  struct Case {
    const char* name;
    std::string header, payload;
    std::string headerBack;  // what loading gives back
  };
  const Case cases[] = {
      {"date line and JSON", kDateLine, R"({"algo_name":"Haplotyper","model_ID":"m1"})", kDateLine},
      // An empty zlib stream still seals into one cipher block.
      {"empty payload", kDateLine, "", kDateLine},
      {"header without its newline", "#no newline", "{}", "#no newline\n"},
      {"no header", "", "{\"a\":1}", ""},
      {"several header lines", "#a\n#b\n##c\n", "[1,2]", "#a\n#b\n##c\n"},
      // Read in 4095-byte pieces, the line must come back whole.
      {"header line past the read piece", longLine, "{}", longLine},
      {"payload of many chunks", kDateLine, noisyText(300000), kDateLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("m.model");
    save(path, c.header, c.payload);
    const std::string file = slurp(path);
    // The header stands in the file as plain text. Stopping here on a mismatch also protects the
    // substr below, which throws when the file is shorter than the header.
    ASSERT_EQ(file.compare(0, c.headerBack.size(), c.headerBack), 0);
    // Base64 in lines of 64 characters, the last one shorter or equal, all ending in "\n".
    std::istringstream body(file.substr(c.headerBack.size()));
    std::vector<std::string> lines;
    for (std::string l; std::getline(body, l);) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    // getline gives the same last line with or without a closing newline, so the newline needs its
    // own check.
    EXPECT_EQ(file.back(), '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                std::string::npos);
      if (i + 1 < lines.size()) EXPECT_EQ(lines[i].size(), 64u);
      else EXPECT_LE(lines[i].size(), 64u);
    }
    LoadResult r = load(path);
    EXPECT_TRUE(r.ok) << r.messages;
    EXPECT_EQ(r.header, c.headerBack);
    EXPECT_EQ(r.payload, c.payload);
  }
}

// Equal input must not give equal bytes, so saved files can be compared only after loading them.
TEST(ModelFileTest, SameSavedTwiceGivesTwoFilesThatLoadEqual) {
  TempDir dir;
  save(dir.file("a.model"), kDateLine, "{\"x\":[1,2,3]}");
  save(dir.file("b.model"), kDateLine, "{\"x\":[1,2,3]}");
  EXPECT_NE(slurp(dir.file("a.model")), slurp(dir.file("b.model")));
  EXPECT_EQ(load(dir.file("a.model")).payload, "{\"x\":[1,2,3]}");
  EXPECT_EQ(load(dir.file("b.model")).payload, "{\"x\":[1,2,3]}");
}

// A round trip through our own code would also pass if saving and loading shared one mistake; each
// peer therefore opens a file of ours and seals one for us.
TEST(ModelFileTest, PeerCodecsOpenOurFilesAndSealFilesWeOpen) {
  KeyFiles keys;
  TempDir dir;
  const std::string payloads[] = {R"({"SNP_model":"tree\nversion=v3\n","model_ID":"\u00e9"})", "",
                                  noisyText(70000)};
  for (const std::string& peer : kPeers) {
    for (const std::string& payload : payloads) {
      SCOPED_TRACE(peer + ", payload of " + std::to_string(payload.size()) + " bytes");
      save(dir.file("ours.model"), kDateLine, payload);
      EXPECT_SAME_TEXT(commandOutput(peer + " open " + keys.key + " " + dir.file("ours.model")), payload);

      spill(dir.file("payload"), payload);
      // The quotes keep the header one argument, with its blanks, "#" and newline. The payload
      // goes through standard input because its own quotes and backslashes would not survive the
      // command line.
      commandOutput(peer + " seal " + keys.cert + " " + dir.file("theirs.model") + " '" + kDateLine +
                    "' < " + dir.file("payload"));
      LoadResult r = load(dir.file("theirs.model"));
      EXPECT_TRUE(r.ok) << r.messages;
      EXPECT_EQ(r.header, kDateLine);
      EXPECT_EQ(r.payload, payload);
    }
  }
}

TEST(ModelFileTest, DamagedOrForeignFilesFailToDecode) {
  TempDir dir;
  save(dir.file("good.model"), kDateLine, noisyText(5000));
  const std::string good = slurp(dir.file("good.model"));
  const std::size_t firstPayload = kDateLine.size();
  const std::size_t secondLine = good.find('\n', firstPayload) + 1;

  // A file sealed for another key pair, by the peer codec.
  commandOutput("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other -keyout " +
                dir.file("other.key") + " -outform DER -out " + dir.file("other.der") + " 2>/dev/null");
  // The file is well formed and differs only in the certificate it was sealed with, so just the
  // opening of the session key can fail.
  commandOutput("printf '{}' | " + kPeers[0] + " seal " + dir.file("other.der") + " " +
                dir.file("foreign.model") + " '" + kDateLine + "'");

  auto envelopeFile = [&](std::int32_t k, std::size_t size) {
    std::string env(size, '\x5a');
    // The key length goes into the first four bytes, lowest byte first: 256 becomes 00 01 00 00
    // and -1 becomes ff ff ff ff.
    for (int i = 0; i < 4; ++i) env[i] = static_cast<char>(k >> (8 * i));
    return base64Encode(env.data(), static_cast<int>(env.size()), false);
  };
  // After the catalogue's line, one that names the file and says what is wrong.
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  // Cutting 200 characters removes 4 newlines and 196 base64 characters, which is 49 whole groups
  // or 145 to 147 bytes, never a multiple of 16; cutting 203 breaks a group. One line of 64
  // characters decodes to 48 bytes, too few for the 256-byte key. The edits at secondLine + 10
  // fall near byte 55 of the envelope, inside the sealed key, while the length in the first line
  // stays intact. In the "no ciphertext" case 4 + 256 + 16 bytes use up the whole envelope.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 200), "no whole number of AES blocks"},
      {"cut inside a group", good.substr(0, good.size() - 203), "no whole number of 4-character groups"},
      {"first payload line only", good.substr(0, secondLine), "cannot hold a sealed key of 256 bytes"},
      {"a line lost in the middle", good.substr(0, secondLine) + good.substr(good.find('\n', secondLine) + 1),
       "the session key does not open with the built-in key"},
      {"one character changed", good.substr(0, secondLine + 10) + (good[secondLine + 10] == 'A' ? "B" : "A") +
                                    good.substr(secondLine + 11),
       "the session key does not open with the built-in key"},
      {"a character that is no base64", good.substr(0, secondLine + 10) + "*" + good.substr(secondLine + 11),
       "line 3 column 11: \"*\" is no base64 character"},
      {"a blank inside a line", good.substr(0, secondLine + 10) + " " + good.substr(secondLine + 11),
       "line 3 column 11: \" \" is no base64 character"},
      {"padding inside the text", good.substr(0, secondLine + 10) + "=" + good.substr(secondLine + 11),
       "line 3 column 12: base64 text after its \"=\" padding"},
      {"a NUL byte", good.substr(0, secondLine + 10) + std::string(1, '\0') + good.substr(secondLine + 11),
       "line 3 column 11: \"\\x00\" is no base64 character"},
      {"sealed for another key pair", slurp(dir.file("foreign.model")),
       "the session key does not open with the built-in key"},
      {"plain text", kDateLine + "{\"model_ID\":\"x\"}\n", "cannot hold a sealed key"},
      {"header only", kDateLine, "the envelope holds 0 bytes"},
      {"empty file", "", "the envelope holds 0 bytes"},
      // Envelopes whose key length points outside them.
      {"negative key length", envelopeFile(-1, 300), "cannot hold a sealed key of -1 bytes"},
      {"key length past the end", envelopeFile(256, 200), "cannot hold a sealed key of 256 bytes"},
      {"no ciphertext", envelopeFile(256, 4 + 256 + 16), "the ciphertext holds 0 bytes"},
      {"a key length of another key", envelopeFile(128, 300), "the sealed key has 128 bytes, not the 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spill(dir.file("bad.model"), c.text);
    LoadResult r = load(dir.file("bad.model"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.messages.find("Failed to decode model data\n" + dir.file("bad.model") + ": "), std::string::npos)
        << r.messages;
    // Looks for a part of the message only, so wording around it may change, but each reason must
    // stay distinct enough to tell the checks apart.
    EXPECT_NE(r.messages.find(c.why), std::string::npos) << r.messages;
  }
}

TEST(ModelFileTest, HashLineAfterThePayloadStartsIsNoHeader) {
  TempDir dir;
  save(dir.file("m.model"), kDateLine, "{}");
  const std::string good = slurp(dir.file("m.model"));
  const std::size_t secondLine = good.find('\n', kDateLine.size()) + 1;
  // The extra line goes between two complete base64 lines, so its leading "#" is the only thing
  // that could make it pass for a header.
  spill(dir.file("late.model"), good.substr(0, secondLine) + "#late\n" + good.substr(secondLine));
  LoadResult r = load(dir.file("late.model"));
  // The header is expected even though the load fails: loadModelFile must hand it over before the
  // payload is decoded.
  EXPECT_EQ(r.header, kDateLine);
  // As payload text the line breaks the base64, so the file no longer opens.
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.messages.find("Failed to decode model data"), std::string::npos) << r.messages;
}

TEST(ModelFileTest, OpenAndCreateFailuresNameTheFile) {
  TempDir dir;
  LoadResult r = load(dir.file("absent.model"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.messages.find("Failed to open model file " + dir.file("absent.model")), std::string::npos)
      << r.messages;

  // The parent folders do not exist, so creation fails whatever rights the test runs with.
  const std::string unwritable = dir.file("no/such/folder/m.model");
  testing::internal::CaptureStderr();
  // Called directly, since save() asserts success.
  EXPECT_FALSE(saveModelFile(unwritable, kDateLine, "{}"));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Failed to create model file " + unwritable), std::string::npos) << messages;
}

TEST(ModelFileTest, LoadsOverHttp) {
  // One folder holds the files to serve, the other is handed to the server helper; both are
  // declared before nginx and so outlive it.
  TempDir served, servers;
  const std::string payload = noisyText(20000);
  save(served.file("m.model"), kDateLine, payload);
  auto nginx = startNginx(servers, served.path());
  LoadResult r = load(nginx->url("/m.model"));
  EXPECT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(r.header, kDateLine);
  EXPECT_EQ(r.payload, payload);
  // The server answers a missing path with an error page, which must not be taken for a model.
  EXPECT_FALSE(load(nginx->url("/absent.model")).ok);
}
