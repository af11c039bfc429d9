// The rules of the download library that work on bytes alone: which package is newer, how FTP
// replies, the passive-mode reply, listing lines and proxy pages are read, and the base64 of the
// proxy credentials.  Nothing here touches a socket, so the rules are tested and fuzzed directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulka {

// Longest text a setting, a name or an argument may hold; longer ones are refused.
constexpr size_t kMaxText = 254;

// "dat-4321.zip" for type 1, version "4321" and no tar flag; see ListExtension for the listing.
std::string WantedName(int tarFlag, int type, const std::string& version);
// The extension the listing is searched for, in capitals: ".TAR" or ".ZIP".
std::string ListExtension(int tarFlag);
// The version number of a package name: the decimal number the 4 characters before its
// extension begin with (leading blanks and a sign allowed; 0 without digits).
int VersionNumber(std::string_view name);
// Whether `candidate` is a newer package of the same kind than `best`.
bool IsNewer(std::string_view candidate, std::string_view best);

// `directory` and `name` joined by "/" (FTP side) or "\" (local side) unless it already ends so.
std::string JoinRemote(const std::string& directory, const std::string& name);
std::string JoinLocal(const std::string& directory, const std::string& name);

// An FTP host may name its port as the ftp:// address of the proxy road does ("host:2121");
// without one, `port` keeps the standard port it holds.
void SplitHostPort(const std::string& text, std::string* host, int* port);

// A setting or argument that may go into a command or request line: not longer than kMaxText
// and without carriage return or line feed.
bool IsSendable(std::string_view text);
// A name a listing may offer: not empty, not "." or "..", no "/" or "\" and no control character,
// so that the server cannot choose where the file is written.
bool IsSafeName(std::string_view name);

// The final line of an FTP reply: no blank first, at least 4 characters, the 4th a blank and a
// code above 0 in the first three.
bool IsFinalReply(std::string_view line);
// Whether the reply line begins with the three-digit code.
bool ReplyIs(std::string_view line, const char* code);
// The data port of a "227" reply, 0 when it has not the six numbers.
int PassivePort(std::string_view reply);

// The name a listing line offers for the extension (in capitals), "" when none.
std::string NameFromListLine(std::string_view line, std::string_view extension);

// The proxy page: the next name from `from` on.  `next` becomes the offset where the search for
// the name after it starts, or npos when there is none.  "" when no name lies after `from`.
std::string NameFromPage(std::string_view page, size_t from, std::string_view extension, size_t* next);

enum class ProxyStatus { Success, AuthenticationRequired, Other };
// A status line that contains "200" succeeds; one with "407" or "401" asks for credentials.
ProxyStatus ClassifyStatusLine(std::string_view line);
// The length a "Content-Length" header line gives; false for any other line or a bad number.
bool ContentLengthOf(std::string_view headerLine, uint64_t* length);
// Whether the request goes out with the user's credentials: a user that is neither empty nor
// "anonymous" in any case.
bool IsNamedUser(std::string_view user);

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Stops at the first character outside the 64-character alphabet ("=" and line feed included).
std::string Base64Decode(std::string_view text);

} // namespace ulka
