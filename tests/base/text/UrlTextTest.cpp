// UrlTextTest.cpp: the secrets of URLs hidden wherever a text is printed or
// stored (a password, a presigned URL's signature and token, in any text that
// holds URLs), and the names of the files beside a remote object (its index
// before the query).
#include "base/text/UrlText.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors/ErrorFormatCatalog.h"

namespace {

TEST(UrlTextTest, SecretsOfUrlsAreHidden) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      // A password, however it is spelt; the user name stays.
      {"http://alice:s3cret@host/x.bam", "http://alice:<hidden>@host/x.bam"},
      {"https://alice:p@ss@host:8443/x", "https://alice:<hidden>@host:8443/x"},
      {"http://alice:p?w#d@host/x?sig=1", "http://alice:<hidden>@host/x?sig=<hidden>"},
      {"http://alice@host/x", "http://alice@host/x"},
      {"http://alice:@host/x", "http://alice:@host/x"},
      // A presigned URL: the credential parameters, in any letter case.
      {"https://b.s3.amazonaws.com/k.bam?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKID%2F2026"
       "&X-Amz-Date=20260101T000000Z&X-Amz-SignedHeaders=host&X-Amz-Security-Token=FwoG%2Btok"
       "&X-Amz-Signature=abcdef0123",
       "https://b.s3.amazonaws.com/k.bam?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=<hidden>"
       "&X-Amz-Date=20260101T000000Z&X-Amz-SignedHeaders=host&X-Amz-Security-Token=<hidden>"
       "&X-Amz-Signature=<hidden>"},
      {"https://h/x?sv=2022&sig=Zm9v%3D&se=2026", "https://h/x?sv=2022&sig=<hidden>&se=2026"},
      {"https://h/x?Signature=a&Key-Pair-Id=k&Expires=1", "https://h/x?Signature=<hidden>&Key-Pair-Id=k&Expires=1"},
      {"https://h/x?TOKEN=t;access_token=u&x-goog-signature=v", "https://h/x?TOKEN=<hidden>;access_token=<hidden>&x-goog-signature=<hidden>"},
      {"https://h/x?AWSAccessKeyId=AKID&Expires=9", "https://h/x?AWSAccessKeyId=<hidden>&Expires=9"},
      {"https://h/x?token=&sig", "https://h/x?token=&sig"},
      {"https://h/x?a=1#sig=2", "https://h/x?a=1#sig=2"},
      // URLs inside other text: a command line, a message, a header line.
      {"kestrova -i http://u:pw@h/a.bam -i https://h/b.bam?sig=s --algo ReadWriter out.bam",
       "kestrova -i http://u:<hidden>@h/a.bam -i https://h/b.bam?sig=<hidden> --algo ReadWriter out.bam"},
      {"Error: Failed to open \"s3://k:pw@bucket/x\": denied\n", "Error: Failed to open \"s3://k:<hidden>@bucket/x\": denied\n"},
      {"(https://h/x?sig=abc), then https://h/y?token=t: refused.", "(https://h/x?sig=<hidden>), then https://h/y?token=<hidden>: refused."},
      {"CommandLine=\"x --dbsnp=https://h/d.vcf.gz?token=t\">", "CommandLine=\"x --dbsnp=https://h/d.vcf.gz?token=<hidden>\">"},
      // A URL inside another: in a query value, or run into a path.
      {"https://h/login?next=https://h2/x?sig=inner&token=outer",
       "https://h/login?next=https://h2/x?sig=<hidden>&token=<hidden>"},
      {"http://u:pw@h/xhttp://v:pw2@h/y?sig=s", "http://u:<hidden>@h/xhttp://v:<hidden>@h/y?sig=<hidden>"},
      // A user information that holds a query: masked again, the URL still
      // runs on past the mask's own "<hidden>" (a fuzz finding).
      {"http://u@x?sig=s:pw@h/ a", "http://u@x?sig=s:<hidden>@h/ a"},
      // No URL, nothing to hide.
      {"/data/x.bam?sig=local", "/data/x.bam?sig=local"},
      {"://u:pw@h", "://u:pw@h"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(maskUrlSecrets(c.text), c.masked);
    EXPECT_EQ(maskUrlSecrets(c.masked), c.masked);  // masking twice changes nothing
  }
  for (const char* name : {"X-Amz-Signature", "x-amz-credential", "X-Amz-Security-Token", "Signature", "sig",
                           "token", "access_token", "password", "X-Goog-Credential"})
    EXPECT_TRUE(isCredentialQueryName(name)) << name;
  for (const char* name : {"X-Amz-Date", "X-Amz-Expires", "X-Amz-SignedHeaders", "versionId", "se", "sv", ""})
    EXPECT_FALSE(isCredentialQueryName(name)) << name;
}

// The catalogue's messages are printed as they are built: a remote input's
// name in one has its secrets hidden.
TEST(UrlTextTest, CatalogueMessagesHideSecrets) {
  EXPECT_STREQ(formatErrorMessage("Failed to open %s: %s\n", "https://u:pw@h/x.bam?X-Amz-Signature=abc", "denied"),
               "Error: Failed to open https://u:<hidden>@h/x.bam?X-Amz-Signature=<hidden>: denied\n");
  EXPECT_STREQ(formatErrorMessage("Failed to open %s: %s\n", "/data/x.bam", "denied"),
               "Error: Failed to open /data/x.bam: denied\n");
}

TEST(UrlTextTest, FilesBesideARemoteObject) {
  struct Case {
    const char* path;
    const char* withBai;       // pathWithSuffix(path, ".bai")
    const char* replaced;      // pathWithExtensionReplaced(path, 4, ".bai")
    bool endsInBam;            // pathEndsWith(path, ".bam")
  };
  const Case cases[] = {
      {"x.bam", "x.bam.bai", "x.bai", true},
      {"dir/x.BAM", "dir/x.BAM.bai", "dir/x.bai", true},
      // "?" is part of a local file's name.
      {"x.bam?sig=1", "x.bam?sig=1.bai", "x.bam?s.bai", false},
      {"https://h/x.bam?X-Amz-Signature=s&X-Amz-Security-Token=t",
       "https://h/x.bam.bai?X-Amz-Signature=s&X-Amz-Security-Token=t",
       "https://h/x.bai?X-Amz-Signature=s&X-Amz-Security-Token=t", true},
      {"http://h/x.bam", "http://h/x.bam.bai", "http://h/x.bai", true},
      {"s3://bucket/x.bam", "s3://bucket/x.bam.bai", "s3://bucket/x.bai", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathWithSuffix(c.path, ".bai"), c.withBai);
    EXPECT_EQ(pathWithExtensionReplaced(c.path, 4, ".bai"), c.replaced);
    EXPECT_EQ(pathEndsWith(c.path, ".bam"), c.endsInBam);
  }
  EXPECT_EQ(splitPathQuery("https://h/v.vcf.gz?sig=1").base, "https://h/v.vcf.gz");
  EXPECT_EQ(splitPathQuery("https://h/v.vcf.gz?sig=1").query, "?sig=1");
}

}  // namespace
