#include "Settings.h"

// The settings file is a plain INI file that people may open in an editor and
// that other programs of the same maker may share (each in its own section).
// So a write changes exactly one line and keeps every other byte of the file,
// and a file we cannot make sense of is never rewritten: the user keeps it.
//
// Values can hold any byte. What an INI line cannot carry is escaped:
//   \\  backslash        \n \r \t  line feed, carriage return, tab
//   \;  \#  comment characters (editors and other readers treat them specially)
//   \xHH  any other byte: the remaining control bytes, bytes that are not part
//         of valid UTF-8 (the file stays valid UTF-8), a space at either end
//         of the value (readers trim blanks around values)
// Reading accepts exactly these escapes; any other backslash sequence makes
// the file unparseable.
//
// Crash safety: the new contents go to a temporary file in the same folder,
// which is flushed to disk and then renamed over the old file, so the file on
// disk is always either the old or the new one, never a mix.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AppError.h"
#include "Paths.h"

namespace vt {
namespace {

constexpr const char* kSettingsFileName = "Marlowind.ini";

AppError IoError(int errnum, const std::string& what) {
  const int number = (errnum == EACCES || errnum == EPERM || errnum == EROFS)
                         ? err::kPermissionDenied
                         : err::kPathFileAccess;
  return AppError(number, what + ": " + std::strerror(errnum));
}

AppError ParseError(const std::string& path, std::size_t lineNumber, const std::string& why) {
  return AppError(err::kPathFileAccess, "The settings file " + path +
                                            " cannot be parsed (line " +
                                            std::to_string(lineNumber) + ": " + why + ")");
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBlankLine(const std::string& raw) {
  for (char c : raw)
    if (!IsBlank(c) && c != '\r') return false;
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  std::size_t len;
  unsigned int min;
  unsigned int cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string EscapeValue(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() + 8);
  const auto hexByte = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xF];
  };
  for (std::size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == ';') {
      out += "\\;";
    } else if (c == '#') {
      out += "\\#";
    } else if (c == ' ' && (i == 0 || i + 1 == value.size())) {
      hexByte(c);
    } else if (c < 0x20 || c == 0x7F) {
      hexByte(c);
    } else if (c >= 0x80) {
      const std::size_t len = Utf8Length(value, i);
      if (len == 0) {
        hexByte(c);
      } else {
        out.append(value, i, len);
        i += len;
        continue;
      }
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns false on a malformed escape.
bool UnescapeValue(const std::string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case ';': out += ';'; break;
      case '#': out += '#'; break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const int hi = HexDigit(text[i + 1]);
        const int lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

void CheckKey(const std::string& key) {
  bool ok = !key.empty() && !IsBlank(key.front()) && !IsBlank(key.back()) && key[0] != '[' &&
            key[0] != ';' && key[0] != '#';
  for (char ch : key) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '=') ok = false;
  }
  if (!ok) throw AppError(5, "Invalid setting name \"" + key + "\"");
}

// One line of the file, as read (without its '\n'), and what it means.
struct Line {
  enum Kind { Other, Section, Entry } kind = Other;
  std::string raw;    // the bytes of the line, including a trailing '\r'
  std::string name;   // section name or key
  std::string value;  // unescaped value of an entry
};

struct Document {
  bool exists = false;
  std::string text;  // the whole file
  std::vector<Line> lines;
  bool crlf = false;  // the file uses CR LF line ends
  mode_t mode = 0600;
};

bool ReadWholeFile(const std::string& path, std::string& text, mode_t& mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw IoError(errno, "The settings file " + path + " cannot be read");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
    ::close(fd);
    throw IoError(e, "The settings file " + path + " cannot be read");
  }
  mode = st.st_mode & 07777;
  text.clear();
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      throw IoError(e, "The settings file " + path + " cannot be read");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

Document Load(const std::string& path) {
  if (path.empty())
    throw AppError(err::kPathNotFound, "The settings file's location is not known");
  Document doc;
  doc.exists = ReadWholeFile(path, doc.text, doc.mode);
  if (!doc.exists) return doc;
  std::size_t start = 0;
  // A byte order mark some editors put first is not part of the first line.
  if (doc.text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  std::size_t lineNumber = 0;
  while (start < doc.text.size()) {
    ++lineNumber;
    std::size_t end = doc.text.find('\n', start);
    const bool terminated = end != std::string::npos;
    if (!terminated) end = doc.text.size();
    Line line;
    line.raw = doc.text.substr(start, end - start);
    if (lineNumber == 1 && start == 3) line.raw.insert(0, "\xEF\xBB\xBF");
    if (lineNumber == 1) doc.crlf = !line.raw.empty() && line.raw.back() == '\r';
    start = terminated ? end + 1 : end;

    std::string body = line.raw;
    if (lineNumber == 1 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
    if (!body.empty() && body.back() == '\r') body.pop_back();
    if (body.find('\0') != std::string::npos)
      throw ParseError(path, lineNumber, "it holds a NUL byte");
    const std::string t = Trim(body);
    if (t.empty() || t[0] == ';' || t[0] == '#') {
      line.kind = Line::Other;
    } else if (t[0] == '[') {
      if (t.back() != ']') throw ParseError(path, lineNumber, "a section header lacks its \"]\"");
      line.kind = Line::Section;
      line.name = Trim(t.substr(1, t.size() - 2));
    } else {
      const std::size_t eq = t.find('=');
      if (eq == std::string::npos)
        throw ParseError(path, lineNumber, "it is neither a section, a setting nor a comment");
      line.kind = Line::Entry;
      line.name = Trim(t.substr(0, eq));
      if (!UnescapeValue(Trim(t.substr(eq + 1)), line.value))
        throw ParseError(path, lineNumber, "a value holds an unknown escape sequence");
    }
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

// Index of the first line of our key in our section, or -1. sectionEnd is the
// index after the last non-blank line of the first section of ours (or -1).
int FindEntry(const Document& doc, const std::string& key, int* sectionEnd = nullptr) {
  bool inSection = false;
  bool seenSection = false;
  int end = -1;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const Line& line = doc.lines[i];
    if (line.kind == Line::Section) {
      if (inSection) seenSection = true;
      inSection = EqualsNoCase(line.name, kSettingsSection);
      if (inSection && !seenSection) end = static_cast<int>(i) + 1;
      continue;
    }
    if (!inSection) continue;
    if (line.kind == Line::Entry && EqualsNoCase(line.name, key)) return static_cast<int>(i);
    if (!seenSection && !IsBlankLine(line.raw)) end = static_cast<int>(i) + 1;
  }
  if (sectionEnd) *sectionEnd = end;
  return -1;
}

std::string ParentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw AppError(err::kPathFileAccess,
                   "The settings folder " + folder + " cannot be created: a file has its name");
  }
  MakeFolders(ParentFolder(folder));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw IoError(errno, "The settings folder " + folder + " cannot be created");
}

// Writes text to a temporary file beside target, flushes it to disk and puts
// it in target's place in one step.
void ReplaceFile(const std::string& target, const std::string& text, mode_t mode) {
  const std::string folder = ParentFolder(target);
  std::string tmpl = folder + "/." + kSettingsFileName + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw IoError(errno, "The settings file " + target + " cannot be written");
  const std::string tmp(name.data());
  const auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw IoError(e, "The settings file " + target + " cannot be written");
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) fail(errno);
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw IoError(e, "The settings file " + target + " cannot be written");
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw IoError(e, "The settings file " + target + " cannot be written");
  }
  // The rename itself must reach the disk too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// A settings file that is a symbolic link (kept with the user's other dot
// files, say) stays one: the new contents replace the file it points to.
std::string ResolveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) throw IoError(errno, "The settings file " + path + " cannot be written");
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

SettingsStore::SettingsStore(std::string filePath) : filePath_(std::move(filePath)) {}

std::string SettingsStore::DefaultFilePath() {
  return ConfigFolder() + "/" + kSettingsApplication + "/" + kSettingsFileName;
}

std::optional<std::string> SettingsStore::Get(const std::string& key) const {
  CheckKey(key);
  const Document doc = Load(filePath_);
  const int i = FindEntry(doc, key);
  if (i < 0) return std::nullopt;
  return doc.lines[static_cast<std::size_t>(i)].value;
}

std::string SettingsStore::ReadSetting(const std::string& key,
                                       const std::string& defaultValue) const {
  std::optional<std::string> v = Get(key);
  return v ? *v : defaultValue;
}

void SettingsStore::WriteSetting(const std::string& key, const std::string& value) {
  CheckKey(key);
  const std::string target = ResolveTarget(filePath_);
  Document doc = Load(target);
  const std::string entry = key + "=" + EscapeValue(value) + (doc.crlf ? "\r" : "");

  std::vector<std::string> out;
  out.reserve(doc.lines.size() + 3);
  for (const Line& line : doc.lines) out.push_back(line.raw);
  int sectionEnd = -1;
  const int i = FindEntry(doc, key, &sectionEnd);
  if (i >= 0) {
    out[static_cast<std::size_t>(i)] = entry;
  } else if (sectionEnd >= 0) {
    out.insert(out.begin() + sectionEnd, entry);
  } else {
    if (!out.empty() && !IsBlankLine(out.back())) out.push_back(doc.crlf ? "\r" : "");
    out.push_back(std::string("[") + kSettingsSection + "]" + (doc.crlf ? "\r" : ""));
    out.push_back(entry);
  }
  std::string text;
  for (const std::string& line : out) {
    text += line;
    text += '\n';
  }

  if (!doc.exists) MakeFolders(ParentFolder(target));
  ReplaceFile(target, text, doc.exists ? doc.mode : 0600);
}

}  // namespace vt
