// The password file: its first line is the password, and a file its group or others may read is
// refused, whatever it holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "broker/settings.h"
#include "broker/small_file.h"

namespace {

// Each test works in a folder of its own, made before it and removed after it, so no file or mode
// carries over between tests.
class PasswordFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/password-XXXXXX";
    // mkdtemp fills in the XXXXXX inside pattern itself, so the folder's real name is known only
    // afterwards and m_folder is set after this check.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

  // Puts text in the one password file with exactly this mode and returns its path. The temporary
  // stream closes at the end of its statement, so the text is on file before chmod; chmod, unlike
  // a mode given at creation, is not cut down by the umask.
  std::string Write(const std::string& text, mode_t mode) {
    std::string path = m_folder + "/password";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
    return path;
  }

  std::string m_folder;
};

TEST_F(PasswordFile, GivesItsFirstLine) {
  const struct {
    const char* text;
    const char* password;
  } cases[] = {{"s3cret", "s3cret"},
               {"s3cret\n", "s3cret"},
               {"s3cret\r\n", "s3cret"},
               {"two\nlines\n", "two"},
               {" spaced out \n", " spaced out "},
               {"", ""}};
  for (const auto& [text, password] : cases) {
    const broker::PasswordRead read = broker::ReadPasswordFile(Write(text, 0600));
    // An empty file must give a password that is present and empty, not a missing one.
    EXPECT_EQ(read.password, std::string(password)) << text;
    EXPECT_EQ(read.error, "");
  }
  // A mode stricter than 0600 is accepted too. It comes last because an ordinary user could not
  // open a 0400 file for writing again.
  EXPECT_EQ(broker::ReadPasswordFile(Write("s3cret", 0400)).password, "s3cret");
}

TEST_F(PasswordFile, ReadableByGroupOrOthersIsRefused) {
  // 0660 and 0666 let others write as well, yet the error expected names reading, so that is
  // reported first.
  for (const mode_t mode : {0640U, 0604U, 0644U, 0660U, 0666U}) {
    const std::string path = Write("s3cret\n", mode);
    const broker::PasswordRead read = broker::ReadPasswordFile(path);
    EXPECT_FALSE(read.password.has_value()) << std::oct << mode;
    EXPECT_EQ(read.error, "password_file " + path + ": group or others may read it (chmod 600 it)");
  }
}

TEST_F(PasswordFile, WritableByGroupOrOthersIsRefused) {
  // None of these modes has a read bit for group or others, so only the write rule can refuse
  // them.
  for (const mode_t mode : {0602U, 0620U, 0622U, 0612U}) {
    const std::string path = Write("s3cret\n", mode);
    const broker::PasswordRead read = broker::ReadPasswordFile(path);
    EXPECT_FALSE(read.password.has_value()) << std::oct << mode;
    EXPECT_EQ(read.error,
              "password_file " + path + ": group or others may write it (chmod 600 it)");
  }
}

// A state file written as the face writes it: whole, private, in a folder made for it, and
// read back under the rules for a secret.
TEST_F(PasswordFile, PrivateFilesAreWrittenWholeAndReadBack) {
  const std::string path = m_folder + "/state/deeper/file";
  // The first round has to make both folders; the later ones replace an existing file, and the
  // empty text shows that nothing of the longer one stays.
  for (const std::string text : {"first\n", "second, longer\n", ""}) {
    EXPECT_EQ(broker::WritePrivateFile(path, text), "");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777U, 0600U);
    EXPECT_EQ(broker::ReadSmallFile(path, broker::Privacy::OwnerOnly).text, text);
  }
  struct stat folder {};
  ASSERT_EQ(stat((m_folder + "/state").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777U, 0700U);
  // ls -A counts dot files too, so a hidden leftover would make the count 2.
  EXPECT_EQ(std::system(("test $(ls -A '" + m_folder + "/state/deeper' | wc -l) = 1").c_str()), 0)
      << "a temporary file was left behind";
}

TEST_F(PasswordFile, MissingOrNotAFileIsRefused) {
  const std::string missing = m_folder + "/none";
  EXPECT_EQ(broker::ReadPasswordFile(missing).error,
            "password_file " + missing + ": No such file or directory");
  EXPECT_EQ(broker::ReadPasswordFile(m_folder).error,
            "password_file " + m_folder + ": not a regular file");
}

}  // namespace
