/*
 * Turns the environment variables into one checked MqttSettings, then answers questions about a
 * decoded frame from those settings. readMqttSettings reads the variables in a set order and stops
 * at the first fault, with false and a sentence in `error`; later checks lean on earlier ones. The
 * URL gives the user a password needs and the TLS a CA needs, and the receiver's name must be
 * known before the length of a prefix can be judged. The text helpers serve both the checks and
 * the messages, so that a refused value is shown readably and a URL without its password. The
 * table at the end holds the help text for the same variables.
 */
#include "thermowatch/mqtt_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "thermowatch/device_frames.h"
#include "thermowatch/printable_text.h"

namespace thermowatch {
namespace {

// An unset variable and an empty one both give "", so the readers below treat an empty setting as
// not given and leave the field as it was.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool wholeNumber(const std::string& text, unsigned long max, unsigned long& value) {
  // The digits are checked first because strtoul by itself takes leading blanks, a sign and
  // trailing text: "-1" or "12x" would pass. The length limit counts leading zeros too, so
  // "00000000005", eleven digits, is refused although it is 5.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // `value` is written even when it is over `max` and the result is false, so callers use it only
  // after true.
  value = std::strtoul(text.c_str(), nullptr, 10);
  return value <= max;
}

// A file a setting names must be one: a folder is said as such.
bool regularFile(const char* setting, const std::string& path, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = std::string(setting) + ": cannot read '" + printable(path) + "': " + std::strerror(errno);
    return false;
  }
  // Opening a folder for reading can succeed and fail only at the first read; without this test
  // the message would be that the file is empty.
  if (S_ISDIR(st.st_mode)) {
    error = std::string(setting) + ": '" + printable(path) + "' is a folder, not a file";
    return false;
  }
  return true;
}

// The byte is taken unsigned so that UTF-8 bytes from 0x80 up are not negative and do not count as
// below 0x20.
bool strayByte(unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7f; }

// Every byte of `text` as \xHH.
std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Room for the backslash, the x, two digits and the terminating NUL; an unsigned char never
    // needs a third digit.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  }
  return out;
}

// A URL as a message shows it: without its password (withoutUserinfo), the
// blanks and control characters at either end shown as \xHH outside of
// what is masked, so that a stray space or newline always shows.
std::string shownUrl(const std::string& url) {
  std::size_t begin = 0, end = url.size();
  while (begin < end && strayByte(static_cast<unsigned char>(url[begin]))) ++begin;
  while (end > begin && strayByte(static_cast<unsigned char>(url[end - 1]))) --end;
  return escaped(url.substr(0, begin)) + printable(withoutUserinfo(url.substr(begin, end - begin))) +
         escaped(url.substr(end));
}

// `name` shown with its blanks at either end as \x20, the rest as printable().
std::string shownName(const std::string& name) {
  // Only spaces are trimmed here; any other odd byte at an end stays in the middle part, for
  // printable() to show.
  std::size_t begin = 0, end = name.size();
  while (begin < end && name[begin] == ' ') ++begin;
  while (end > begin && name[end - 1] == ' ') --end;
  return escaped(name.substr(0, begin)) + printable(name.substr(begin, end - begin)) + escaped(name.substr(end));
}

// mqtt://[USER@]HOST[:PORT] or mqtts://..., HOST a name, an IPv4 address or
// an IPv6 one in brackets.
bool parseUrl(const std::string& url, MqttSettings& s, std::string& error) {
  // Set before any test, so that each plain `return false` below already has its message; only the
  // password case replaces it. The text is still in `error` after a success, so it means something
  // only when the result is false.
  error = "THERMOWATCH_MQTT: '" + shownUrl(url) + "' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]";
  // A control character (a newline pasted with the URL) names no broker.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  std::string rest;
  // rfind at position 0 tests for a prefix without searching further. The scheme must be in lower
  // case.
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    s.tls = true;
    s.port = 8883;
  } else {
    return false;
  }
  // Exactly one closing slash is forgiven: "host/" is read as "host", while "host//" leaves
  // "host/" and fails the host test.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // The last '@' ends the user, so in "a@b@host" the user is "a@b", which the next test refuses,
  // and no part of it is taken for the host.
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    s.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (s.user.empty() || s.user.find_first_of(":@") != std::string::npos) {
      if (s.user.find(':') != std::string::npos)
        error = "THERMOWATCH_MQTT: a password has no place in the URL: put it in the file "
                "THERMOWATCH_MQTT_PASSWORD_FILE names";
      return false;
    }
  }
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    // The brackets keep the address's own colons apart from the port's: "[::1]:8883" gives host
    // "::1", stored without brackets, and port "8883". After the bracket only a ':' or the end may
    // follow.
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    s.host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    // Cutting at the first colon makes an IPv6 address without brackets fail: "fe80::1" gives port
    // ":1", which is no number, and "::1" gives an empty host.
    const std::size_t colon = rest.find(':');
    s.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
    if (colon != std::string::npos && port.empty()) return false;
  }
  if (s.host.empty() || s.host.find_first_of("/?#@ ") != std::string::npos) return false;
  if (!port.empty()) {
    unsigned long p = 0;
    // Port 0 passes wholeNumber, so it is refused separately; what is left, 1 to 65535, fits an
    // int.
    if (!wholeNumber(port, 65535, p) || p == 0) return false;
    s.port = static_cast<int>(p);
  }
  return true;
}

// THERMOWATCH_MQTT_DEVICES: "none", or PROTOCOL[:ID] items, comma-separated.
bool parseDevices(const std::string& list, MqttSettings& s, std::string& error) {
  const std::string name = "THERMOWATCH_MQTT_DEVICES: ";
  // A list replaces the choice of every device, so this is cleared before the first item is read.
  // "none" returns with the list empty, and then publishesAnyDevice is false.
  s.allDevices = false;
  s.devices.clear();
  if (list == "none") return true;
  std::string known;
  for (const protocols::Protocol* p : deviceProtocols()) known += std::string(known.empty() ? "" : ", ") + p->name;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // An empty item, from a double or trailing comma, gives an empty protocol and is refused
    // below, as is ":171", an id with no protocol.
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t colon = item.find(':');
    const std::string protocol = item.substr(0, colon);
    if (protocol.empty()) {
      error = name + "'" + printable(list) + "' is not a list of PROTOCOL or PROTOCOL:ID, as nexus:171,ev1527 (or none)";
      return false;
    }
    const protocols::Protocol* p = protocols::findProtocol(protocol);
    if (!isDeviceProtocol(p)) {
      error = name + "'" + printable(protocol) + "' in '" + printable(list) + "' is not a protocol thermowatch hears beside the probe (" +
              known + ")";
      return false;
    }
    // Without an id the item stands for every device of the protocol; the 0 is then never
    // compared.
    DeviceChoice choice{p, true, 0};
    if (colon != std::string::npos) {
      // The index of the field that identifies a device in this layout, negative when there is
      // none; such a protocol can be listed only by its name. The id is limited to what that field
      // can hold.
      const int key = keyField(p->layout);
      const std::uint64_t max = key < 0 ? 0 : protocols::fieldMax(p->layout.fields[key]);
      const std::string id = item.substr(colon + 1);
      unsigned long v = 0;
      if (key < 0 || !wholeNumber(id, static_cast<unsigned long>(std::min<std::uint64_t>(max, ULONG_MAX)), v)) {
        error = name + "'" + printable(id) + "' in '" + printable(list) + "' is not an id of " + p->name + ", from 0 to " +
                std::to_string(max);
        return false;
      }
      // For "nexus:171" the colon is at 5, the id text is "171" and the choice becomes that
      // protocol with id 171 only.
      choice = {p, false, v};
    }
    // Overlapping items are all kept. "nexus,nexus:171" publishes every nexus device, and
    // namesDevice still finds 171 as named.
    s.devices.push_back(choice);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Whether valid UTF-8 `text` holds a noncharacter, which brokers refuse in
// a topic as they refuse a control character.
bool holdsNoncharacter(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8Sequence(text, i);
    // The noncharacters begin at U+FDD0, which takes three bytes, so shorter sequences are
    // skipped. A length of 0, an invalid byte, still moves on by one, or the loop would never end.
    if (n < 3) {
      i += n == 0 ? 1 : n;
      continue;
    }
    // The lead byte carries 4 bits of the code point in a three-byte sequence and 3 in a four-byte
    // one; each following byte adds 6. EF BF BE goes 0xF, 0x3FF, 0xFFFE.
    std::uint32_t cp = static_cast<unsigned char>(text[i]) & (n == 3 ? 0x0f : 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    // The mask ignores the lowest bit and the plane, so one comparison finds both FFFE and FFFF in
    // each plane, U+1FFFF as well as U+FFFF.
    if ((cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe) return true;
    i += n;
  }
  return false;
}

// A topic prefix: one or more levels of valid UTF-8 with no control
// character, no wildcard, none empty, not a $ topic (the broker's own), and
// short enough for the longest topic built on it. Empty with `why`
// otherwise.
bool topicPrefix(const std::string& prefix, std::size_t longestAfter, std::string& why) {
  // front() needs a prefix that is not empty; both callers test that first.
  if (prefix.front() == '$') {
    why = "begins with '$' (the broker's own topics)";
    return false;
  }
  if (prefix.front() == '/' || prefix.back() == '/') {
    why = "begins or ends with '/'";
    return false;
  }
  if (prefix.find("//") != std::string::npos) {
    why = "has an empty level ('//')";
    return false;
  }
  if (prefix.find_first_of("+#") != std::string::npos) {
    why = "holds a wildcard ('+' or '#')";
    return false;
  }
  // Comes before the noncharacter test, which decodes sequences on the understanding that the text
  // is valid.
  if (!validUtf8(prefix)) {
    why = "is not valid UTF-8";
    return false;
  }
  if (holdsNoncharacter(prefix)) {
    why = "holds a Unicode noncharacter (U+FDD0 to U+FDEF, or one ending in FFFE or FFFF)";
    return false;
  }
  if (holdsControlCharacter(prefix)) {
    why = "holds a control character";
    return false;
  }
  // `longestAfter` counts the slash after the prefix as well as everything behind it.
  if (prefix.size() + longestAfter > kMaxTopicBytes) {
    why = "makes topics longer than MQTT's " + std::to_string(kMaxTopicBytes) + " bytes";
    return false;
  }
  return true;
}

// What the first line of a password file holds beyond what a password
// typed by hand would: all of it is sent, as it is, but a broker's refusal
// of the login is said with it.
std::string passwordFileNotes(const std::string& password, bool cr, bool moreLines) {
  std::vector<std::string> notes;
  if (password.rfind("\xef\xbb\xbf", 0) == 0) notes.push_back("a byte-order mark (EF BB BF) at its start, sent as part of the password");
  std::size_t blanks = 0;
  while (blanks < password.size() && (password[password.size() - 1 - blanks] == ' ' ||
                                      password[password.size() - 1 - blanks] == '\t'))
    ++blanks;
  if (blanks > 0)
    notes.push_back(std::to_string(blanks) + " blank" + (blanks == 1 ? "" : "s") +
                    " (space or TAB) at its end, sent as part of the password");
  // A password made only of blanks has been noted as ending in them; the size test keeps the same
  // blanks from being told twice.
  if (blanks < password.size() && (password[0] == ' ' || password[0] == '\t'))
    notes.push_back("a blank at its start, sent as part of the password");
  // The blanks at the end are cut off first, so that a TAB among them is not reported again as a
  // control character.
  if (holdsControlCharacter(password.substr(0, password.size() - blanks)))
    notes.push_back("a control character, sent as part of the password");
  if (cr) notes.push_back("a CR at the end of its first line, not sent");
  if (moreLines) notes.push_back("more lines after the first, not read");
  // Three notes are joined as "a, b and c", two as "a and b"; with none the text is empty.
  std::string text;
  for (std::size_t i = 0; i < notes.size(); ++i)
    text += (i == 0 ? "" : i + 1 == notes.size() ? " and " : ", ") + notes[i];
  return text;
}

}  // namespace

std::string withoutUserinfo(const std::string& text) {
  // The scheme as it was given, right or wrong ("tcp://", "mqtt:/",
  // "mqtts//", after blanks): a word followed by a run of ':' and '/' that
  // holds a '/'. Without one, the authority begins at the first byte.
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) begin = 0;
  std::size_t word = begin;
  while (word < text.size() && (std::isalnum(static_cast<unsigned char>(text[word])) || text[word] == '+' ||
                                text[word] == '-' || text[word] == '.'))
    ++word;
  std::size_t sep = word;
  while (sep < text.size() && (text[sep] == ':' || text[sep] == '/')) ++sep;
  // The slash has to be within the run right after the word: in "host:1883" the run is only ":",
  // so "host" is not taken for a scheme and the authority starts at the first byte that is not
  // blank.
  const bool scheme = word > begin && text.find('/', word) < sep;
  const std::size_t authority = scheme ? sep : begin;
  const std::size_t at = text.rfind('@');
  if (at != std::string::npos && at >= authority) return text.substr(0, authority) + "***" + text.substr(at);
  // No userinfo marked by '@': a ':' in the authority followed by anything
  // but a port's digits may be USER:PASSWORD, so what follows it goes.
  std::size_t end = text.find_first_of("/?#", authority);
  if (end == std::string::npos) end = text.size();
  std::size_t i = authority;
  // A bracketed IPv6 address is stepped over, since its colons would otherwise look like the start
  // of a password.
  if (i < end && text[i] == '[') {
    const std::size_t close = text.find(']', i);
    i = close == std::string::npos || close > end ? end : close + 1;
  }
  for (std::size_t colon; (colon = text.find(':', i)) < end; i = colon + 1) {
    const std::size_t digitsEnd = text.find_first_not_of("0123456789", colon + 1);
    // Digits that run right up to `end` are a port and stay. In "host:12ab" they stop early, so
    // everything after the colon is masked; a colon with nothing after it is masked too.
    if (colon + 1 == end || std::min(digitsEnd, end) != end) return text.substr(0, colon + 1) + "***";
  }
  return text;
}

// Gives the length in bytes of the character at `i`, or 0 when no valid one starts there. `i` must
// be inside the text.
std::size_t utf8Sequence(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  // Here `n` counts the bytes after the lead byte, hence the n + 1 returned. E2 82 AC has n = 2,
  // builds 0x2, 0x82, 0x20AC and returns 3.
  std::size_t n = 0;
  std::uint32_t cp = 0;
  // C0 and C1 are left out because they could only spell ASCII in two bytes, an overlong form.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 1;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 2;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 3;
    cp = c & 0x07;
  } else {
    // A continuation byte with no lead byte before it, or a lead byte UTF-8 does not use.
    return 0;
  }
  // The last byte needed is at i + n, so a character cut off by the end of the text is refused
  // before it is read.
  if (i + n >= text.size()) return 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  // Overlong forms, UTF-16 surrogates and past U+10FFFF are not UTF-8.
  if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n + 1;
}

// Empty text is valid. The position moves by whole characters, so a continuation byte is never
// taken for a lead byte.
bool validUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8Sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// One matching choice is enough, in whatever order they are listed. A frame whose layout has no
// identifying field can match only a choice of the whole protocol.
bool publishesDevice(const MqttSettings& s, const protocols::DecodedFrame& frame) {
  if (s.allDevices) return true;
  const int key = keyField(*frame.layout);
  for (const DeviceChoice& c : s.devices) {
    if (c.protocol != frame.protocol) continue;
    if (c.anyId || (key >= 0 && frame.values[static_cast<std::size_t>(key)].raw == c.id)) return true;
  }
  return false;
}

// Stricter than publishesDevice: the device's own id must be in the list, so a protocol listed
// alone, or no list at all, gives false. The help text promises such a device an immediate
// announcement.
bool namesDevice(const MqttSettings& s, const protocols::DecodedFrame& frame) {
  if (s.allDevices) return false;
  const int key = keyField(*frame.layout);
  if (key < 0) return false;
  for (const DeviceChoice& c : s.devices)
    if (c.protocol == frame.protocol && !c.anyId && frame.values[static_cast<std::size_t>(key)].raw == c.id) return true;
  return false;
}

bool publishesAnyDevice(const MqttSettings& s) { return s.allDevices || !s.devices.empty(); }

// Works byte by byte, so a two-byte "é" becomes "__" and the length in bytes does not change. No
// '/', '+' or '#' gets through, and an empty name gives "_", so the result is always exactly one
// level.
std::string topicLevel(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out += kept ? c : '_';
  }
  return out.empty() ? "_" : out;
}

bool readMqttSettings(MqttSettings& s, std::string& error) {
  const std::string url = env("THERMOWATCH_MQTT");
  // Without a URL the result is true and nothing else is read, so a mistake in another variable is
  // not reported while MQTT is off.
  s.enabled = !url.empty();
  if (!s.enabled) return true;
  if (!parseUrl(url, s, error)) return false;

  const std::string passwordFile = env("THERMOWATCH_MQTT_PASSWORD_FILE");
  if (!passwordFile.empty()) {
    if (s.user.empty()) {
      error = "THERMOWATCH_MQTT_PASSWORD_FILE: a password goes with a user: give mqtt://USER@HOST";
      return false;
    }
    if (!regularFile("THERMOWATCH_MQTT_PASSWORD_FILE", passwordFile, error)) return false;
    std::ifstream in(passwordFile);
    if (!in) {
      error = "THERMOWATCH_MQTT_PASSWORD_FILE: cannot read '" + printable(passwordFile) + "': " + std::strerror(errno);
      return false;
    }
    std::getline(in, s.password);
    // getline leaves the CR of a CRLF line ending in place: "pw\r" becomes "pw". Only one is
    // removed, and passwordFileNotes is told of it.
    const bool cr = !s.password.empty() && s.password.back() == '\r';
    if (cr) s.password.pop_back();
    // An empty file and an empty first line both end here, since a getline that reads nothing
    // leaves the string empty.
    if (s.password.empty()) {
      error = "THERMOWATCH_MQTT_PASSWORD_FILE: '" + printable(passwordFile) + "' holds no password on its first line";
      return false;
    }
    std::string rest;
    // A single newline after the password is not another line; a second newline is, even with
    // nothing between them.
    const bool moreLines = static_cast<bool>(std::getline(in, rest));
    s.passwordFile = passwordFile;
    s.passwordNotes = passwordFileNotes(s.password, cr, moreLines);
  }
  s.ca = env("THERMOWATCH_MQTT_CA");
  if (!s.ca.empty()) {
    if (!s.tls) {
      error = "THERMOWATCH_MQTT_CA: a CA goes with TLS: give mqtts://";
      return false;
    }
    if (!regularFile("THERMOWATCH_MQTT_CA", s.ca, error)) return false;
    std::ifstream in(s.ca);
    if (!in) {
      error = "THERMOWATCH_MQTT_CA: cannot read '" + printable(s.ca) + "': " + std::strerror(errno);
      return false;
    }
    // PEM, as libmosquitto reads it: at least one certificate.
    bool certificate = false;
    // Stops at the first line that begins with the marker, so text above the certificate is
    // allowed. The certificate itself is not decoded here.
    for (std::string line; !certificate && std::getline(in, line);)
      certificate = line.rfind("-----BEGIN CERTIFICATE-----", 0) == 0;
    if (!certificate) {
      error = "THERMOWATCH_MQTT_CA: '" + printable(s.ca) + "' holds no certificate (PEM, -----BEGIN CERTIFICATE-----)";
      return false;
    }
  }
  s.receiver = env("ENGINE_STATE_RECEIVER");
  // A stray CR (a settings file saved on Windows) or TAB would make another
  // topic level and another name in the JSON: a new receiver in Home
  // Assistant, the old one left unavailable.
  if (holdsControlCharacter(s.receiver)) {
    error = "ENGINE_STATE_RECEIVER: '" + printable(s.receiver) +
            "' holds a control character; give the receiver's name without it";
    return false;
  }
  // Blanks at an end, or a byte-order mark an editor put before it, make
  // another topic level too ("garage_", "___garage"): refused, shown.
  if (!s.receiver.empty() && s.receiver.find_first_not_of(' ') == std::string::npos) {
    // Tested before the blank at either end, which would match such a name too and give a less
    // exact message.
    error = "ENGINE_STATE_RECEIVER: '" + shownName(s.receiver) +
            "' is only blanks; give the receiver's name, or leave it unset for the host name";
    return false;
  }
  if (s.receiver.rfind("\xef\xbb\xbf", 0) == 0) {
    error = "ENGINE_STATE_RECEIVER: '" + shownName(s.receiver) +
            "' begins with a byte-order mark (EF BB BF); give the receiver's name without it";
    return false;
  }
  if (!s.receiver.empty() && (s.receiver.front() == ' ' || s.receiver.back() == ' ')) {
    error = "ENGINE_STATE_RECEIVER: '" + shownName(s.receiver) +
            "' begins or ends with a blank; give the receiver's name without it";
    return false;
  }
  if (s.receiver.empty()) {
    // Zeroed, and one byte kept from gethostname, so that even a truncated name ends in a NUL. If
    // the call fails the name stays empty and its topic level becomes "_".
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) == 0) s.receiver = host;
  }
  s.receiverTopic = topicLevel(s.receiver);
  // The longest topics: PREFIX/RECEIVER/PROTOCOL/KEY and
  // DISCOVERY/binary_sensor/RECEIVER/PROTOCOL_KEY_battery/config, their
  // protocol and key parts well within this margin.
  constexpr std::size_t kLevelsMargin = 128;
  std::string why;
  const std::string prefix = env("THERMOWATCH_MQTT_PREFIX");
  if (!prefix.empty()) {
    // The 1 is the slash between prefix and receiver. The value is stored only after it passes, so
    // an unset variable keeps the prefix already in `s`.
    if (!topicPrefix(prefix, 1 + s.receiverTopic.size() + kLevelsMargin, why)) {
      error = "THERMOWATCH_MQTT_PREFIX: '" + printable(prefix) + "' is not a topic prefix: it " + why;
      return false;
    }
    s.prefix = prefix;
  }

  const std::string discovery = env("THERMOWATCH_MQTT_DISCOVERY");
  if (!discovery.empty()) {
    if (discovery != "0" && discovery != "1") {
      error = "THERMOWATCH_MQTT_DISCOVERY: '" + printable(discovery) + "' is neither 0 (off) nor 1 (on)";
      return false;
    }
    s.discovery = discovery == "1";
  }
  const std::string discoveryPrefix = env("THERMOWATCH_MQTT_DISCOVERY_PREFIX");
  if (!discoveryPrefix.empty()) {
    if (!topicPrefix(discoveryPrefix, 1 + s.receiverTopic.size() + kLevelsMargin, why)) {
      error = "THERMOWATCH_MQTT_DISCOVERY_PREFIX: '" + printable(discoveryPrefix) + "' is not a topic prefix: it " +
              why;
      return false;
    }
    s.discoveryPrefix = discoveryPrefix;
  }
  // The receiver's name is in every topic and in the client id: one too long
  // for them is said now, not as a stream of refused messages later.
  if (std::max(s.prefix.size(), s.discoveryPrefix.size()) + 1 + s.receiverTopic.size() + kLevelsMargin >
      kMaxTopicBytes) {
    // A prefix set by a variable has already passed this same sum in topicPrefix, so only one left
    // at its default can bring the code here. With a longest prefix of 13 bytes, the limit named
    // is kMaxTopicBytes less 142: 128 of margin, 1 slash and 13.
    error = "ENGINE_STATE_RECEIVER: a name of " + std::to_string(s.receiver.size()) +
            " bytes makes MQTT topics and the client id longer than MQTT's " + std::to_string(kMaxTopicBytes) +
            " bytes (with the prefixes, at most " +
            std::to_string(kMaxTopicBytes - kLevelsMargin - 1 - std::max(s.prefix.size(), s.discoveryPrefix.size())) +
            ")";
    return false;
  }
  const std::string expire = env("THERMOWATCH_MQTT_EXPIRE_AFTER");
  if (!expire.empty()) {
    unsigned long v = 0;
    // The upper limit is 365 days in seconds; 0 is refused by the second test.
    if (!wholeNumber(expire, 31536000, v) || v == 0) {
      error = "THERMOWATCH_MQTT_EXPIRE_AFTER: '" + printable(expire) + "' is not a whole number of seconds from 1 to 31536000";
      return false;
    }
    s.expireAfter = static_cast<unsigned>(v);
  }
  const std::string codes = env("THERMOWATCH_MQTT_CODES");
  if (!codes.empty()) {
    // Every code starts as left out and the list turns its own back on. Without the variable
    // `codes` is not touched.
    s.codes.assign(protocols::kProbeCodes, false);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = codes.find(',', start);
      unsigned long code = 0;
      // For the last item `comma` is npos and the count stays huge, which substr cuts to the end
      // of the text. "1,5,9" is read from 0, 2 and 4; a trailing comma leaves an empty item, which
      // is refused.
      if (!wholeNumber(codes.substr(start, comma - start), protocols::kProbeCodes - 1, code)) {
        error = "THERMOWATCH_MQTT_CODES: '" + printable(codes) + "' is not a list of probe codes from 0 to " +
                std::to_string(protocols::kProbeCodes - 1) + ", as 1,5,9";
        return false;
      }
      // wholeNumber has kept `code` below kProbeCodes, so the index is in range; a code listed
      // twice is simply set again.
      s.codes[code] = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const std::string devices = env("THERMOWATCH_MQTT_DEVICES");
  if (!devices.empty() && !parseDevices(devices, s, error)) return false;
  const std::string queue = env("THERMOWATCH_MQTT_QUEUE");
  if (!queue.empty()) {
    unsigned long v = 0;
    // The queue must hold at least one reading, so 0 is refused.
    if (!wholeNumber(queue, 1000000, v) || v == 0) {
      error = "THERMOWATCH_MQTT_QUEUE: '" + printable(queue) + "' is not a number of readings from 1 to 1000000";
      return false;
    }
    s.queue = static_cast<unsigned>(v);
  }
  return true;
}

const cli::EnvironmentTable& mqttVariables() {
  // Built at the first call and kept until the program ends, so the reference returned stays good.
  // The texts repeat the defaults and rules by hand: a change to a check or a default has to be
  // made here as well.
  static const cli::EnvironmentTable table = {
      {"THERMOWATCH_MQTT", "URL",
       "MQTT: each good reading published, each probe announced to Home Assistant, on the broker at "
       "mqtt://[USER@]HOST[:PORT] or mqtts://... (TLS); unset: nothing is published"},
      {"THERMOWATCH_MQTT_PASSWORD_FILE", "FILE",
       "the password, first line of FILE (not empty; mode 640, group thermowatch, for the service)"},
      {"THERMOWATCH_MQTT_CA", "FILE", "the CA that signed the broker's certificate (mqtts), PEM"},
      {"THERMOWATCH_MQTT_PREFIX", "P",
       "topics P/RECEIVER/probe/CODE and P/RECEIVER/status (default thermowatch; RECEIVER is "
       "ENGINE_STATE_RECEIVER, else the host name, each other character than letters, digits, _ and - made "
       "_; a control character in it, a CR say, a space at either end, only spaces or a byte-order mark at its start is refused); P is valid UTF-8 with no control character or noncharacter, no + or #, no leading $, no empty "
       "level and no / at either end"},
      {"THERMOWATCH_MQTT_DISCOVERY", "0", "no Home Assistant discovery (default 1)"},
      {"THERMOWATCH_MQTT_DISCOVERY_PREFIX", "P", "discovery topics under P (homeassistant)"},
      {"THERMOWATCH_MQTT_EXPIRE_AFTER", "S", "a probe unheard for S seconds shows unavailable"},
      {"THERMOWATCH_MQTT_CODES", "1,5,9", "publish these probe codes only (php gets all)"},
      {"THERMOWATCH_MQTT_DEVICES", "LIST",
       "the other devices heard beside the probe (Nexus-family sensors, EV1527 remotes) that are published: "
       "PROTOCOL (each of it) or PROTOCOL:ID, comma-separated, as nexus:171,ev1527; none for none (default: "
       "every one heard). One named by its id is announced to Home Assistant at once; any other once heard on two "
       "transmissions (a sensor's reading is held until then), at most 64 of them, the one heard longest ago then "
       "forgotten and removed"},
      {"THERMOWATCH_MQTT_QUEUE", "N", "readings kept while the broker is away (1000)"},
      {"ENGINE_STATE_RECEIVER", "NAME",
       "the receiver's name in the topics, the client id and the payloads (default: the host name); the "
       "example script names the receiver of each reading by it too"},
  };
  return table;
}

}  // namespace thermowatch
