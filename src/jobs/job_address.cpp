// Where a job's name points, and that name as it may be shown. PostgreSQL
// takes what libpq takes: a postgresql:// or postgres:// address (its scheme
// in any case, made lower for libpq, which knows only that), or a string of
// its keywords (host=... dbname=... password=...). A name with another
// scheme names no job this tool can reach; anything else is an SQLite file.
// A password is found the way libpq finds it, and every place one may sit
// is masked: a user:password@ part, a password or sslpassword parameter or
// keyword, quoted or not.
#include <algorithm>
#include <cctype>
#include <utility>

#include "jobs/job_store.h"

namespace corvalen {
namespace {

constexpr char kMask[] = "***";

// libpq's connection keywords, as PQconndefaults lists them.
constexpr const char* kKeywords[] = {
    "application_name", "channel_binding", "client_encoding", "connect_timeout", "dbname",
    "fallback_application_name", "gssdelegation", "gssencmode", "gsslib", "host", "hostaddr",
    "keepalives", "keepalives_count", "keepalives_idle", "keepalives_interval", "krbsrvname",
    "load_balance_hosts", "options", "passfile", "password", "port", "replication", "require_auth",
    "requirepeer", "requiressl", "service", "ssl_max_protocol_version", "ssl_min_protocol_version",
    "sslcert", "sslcertmode", "sslcompression", "sslcrl", "sslcrldir", "sslkey", "sslnegotiation",
    "sslpassword", "sslrootcert", "sslsni", "target_session_attrs", "tcp_user_timeout", "user",
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsSecretKey(const std::string& key) {
  const std::string k = Lower(key);
  return k == "password" || k == "sslpassword";
}

size_t SkipSpace(const std::string& text, size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// The length of a "scheme://" at the start of `text`; 0 for none. One
// letter is a Windows drive (C://jobs/a.db), not a scheme.
size_t SchemeLength(const std::string& text) {
  size_t k = 0;
  while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '+' || text[k] == '-' ||
                             text[k] == '.'))
    ++k;
  if (k < 2 || !std::isalpha(static_cast<unsigned char>(text[0])) || text.compare(k, 3, "://") != 0) return 0;
  return k + 3;
}

bool IsPostgresScheme(const std::string& text) {
  const std::string scheme = Lower(text.substr(0, SchemeLength(text)));
  return scheme == "postgresql://" || scheme == "postgres://";
}

// Whether a keyword of libpq's, then '=', starts at `at` (spaces may stand
// before the '=', as libpq allows).
bool KeywordAt(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && !IsSpace(text[end]) && text[end] != '=') ++end;
  if (end == at || SkipSpace(text, end) >= text.size() || text[SkipSpace(text, end)] != '=') return false;
  const std::string word = Lower(text.substr(at, end - at));
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return word == k; });
}

// A keyword string holds one of libpq's keywords at a word's start.
bool IsKeywordString(const std::string& text) {
  for (size_t at = SkipSpace(text, 0); at < text.size();) {
    if (KeywordAt(text, at)) return true;
    while (at < text.size() && !IsSpace(text[at])) ++at;
    at = SkipSpace(text, at);
  }
  return false;
}

// The secrets of a keyword string, as [begin, end) of each value, read as
// libpq reads them: a value quoted in '' with \ escapes, or up to a space.
std::vector<std::pair<size_t, size_t>> KeywordSecrets(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t at = SkipSpace(text, 0);
  while (at < text.size()) {
    const size_t name = at;
    while (at < text.size() && !IsSpace(text[at]) && text[at] != '=') ++at;
    const std::string key = text.substr(name, at - name);
    at = SkipSpace(text, at);
    if (at >= text.size() || text[at] != '=') continue;  // a word that is no keyword's: the next is read
    at = SkipSpace(text, at + 1);
    const size_t value = at;
    if (at < text.size() && text[at] == '\'') {
      for (++at; at < text.size() && text[at] != '\''; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
      }
      if (at < text.size()) ++at;  // the closing quote; none: the rest is the value
    } else {
      for (; at < text.size() && !IsSpace(text[at]); ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
      }
    }
    if (IsSecretKey(key)) spans.emplace_back(value, at);
    at = SkipSpace(text, at);
  }
  return spans;
}

// The secrets of an address with a scheme: the password of user:password@
// (to the last '@', so a password holding an '@' is masked whole), and the
// values of password parameters after the '?'.
std::vector<std::pair<size_t, size_t>> UriSecrets(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> spans;
  const size_t start = SchemeLength(text);
  const size_t at = text.rfind('@');
  if (at != std::string::npos && at >= start) {
    const size_t colon = text.find(':', start);
    if (colon != std::string::npos && colon < at) spans.emplace_back(colon + 1, at);
  }
  const size_t query = text.find('?', at == std::string::npos || at < start ? start : at);
  for (size_t p = query; p != std::string::npos && p < text.size(); p = text.find('&', p + 1)) {
    const size_t eq = text.find('=', p + 1);
    const size_t end = std::min(text.find('&', p + 1), text.size());
    if (eq == std::string::npos || eq > end) continue;
    if (IsSecretKey(text.substr(p + 1, eq - p - 1))) spans.emplace_back(eq + 1, end);
  }
  return spans;
}

std::vector<std::pair<size_t, size_t>> Secrets(const std::string& text) {
  if (SchemeLength(text)) return UriSecrets(text);
  if (IsKeywordString(text)) return KeywordSecrets(text);
  return {};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A value as libpq reads it: %XX decoded in an address, the quotes and
// the backslashes taken off in a keyword string.
std::string Decoded(const std::string& value, bool uri) {
  std::string out;
  if (uri) {
    for (size_t k = 0; k < value.size(); ++k) {
      if (value[k] == '%' && k + 2 < value.size() && HexDigit(value[k + 1]) >= 0 && HexDigit(value[k + 2]) >= 0) {
        out += static_cast<char>(HexDigit(value[k + 1]) * 16 + HexDigit(value[k + 2]));
        k += 2;
      } else {
        out += value[k];
      }
    }
    return out;
  }
  size_t k = 0, end = value.size();
  if (!value.empty() && value[0] == '\'') {
    k = 1;
    if (end > 1 && value[end - 1] == '\'') --end;
  }
  for (; k < end; ++k) {
    if (value[k] == '\\' && k + 1 < end) ++k;
    out += value[k];
  }
  return out;
}

}  // namespace

JobPlace PlaceOf(const std::string& where) {
  const std::string text = where.substr(SkipSpace(where, 0));
  if (SchemeLength(text)) return IsPostgresScheme(text) ? JobPlace::kPostgres : JobPlace::kUnknown;
  return IsKeywordString(text) ? JobPlace::kPostgres : JobPlace::kSqlite;
}

bool IsPostgresAddress(const std::string& where) { return PlaceOf(where) == JobPlace::kPostgres; }

std::string LibpqAddress(const std::string& address) {
  std::string text = address.substr(SkipSpace(address, 0));
  const size_t scheme = SchemeLength(text);
  for (size_t k = 0; k < scheme; ++k) text[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
  return text;
}

std::string MaskPassword(const std::string& address) {
  std::string out = address.substr(SkipSpace(address, 0));
  std::vector<std::pair<size_t, size_t>> spans = Secrets(out);
  std::sort(spans.begin(), spans.end());
  for (auto s = spans.rbegin(); s != spans.rend(); ++s) out.replace(s->first, s->second - s->first, kMask);
  return out;
}

std::string MaskPasswordIn(const std::string& text, const std::string& address) {
  const std::string trimmed = address.substr(SkipSpace(address, 0));
  std::vector<std::string> secrets;
  const bool uri = SchemeLength(trimmed) != 0;
  for (const auto& [begin, end] : Secrets(trimmed)) {
    const std::string raw = trimmed.substr(begin, end - begin);
    secrets.push_back(raw);
    secrets.push_back(Decoded(raw, uri));
  }
  // The longest first, so that no part of a longer one is left.
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out = text;
  for (const std::string& whole : {trimmed, LibpqAddress(trimmed)}) {
    if (whole.empty()) continue;
    const std::string masked = MaskPassword(whole);
    for (size_t at = out.find(whole); at != std::string::npos; at = out.find(whole, at + masked.size())) {
      out.replace(at, whole.size(), masked);
    }
  }
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + std::size(kMask) - 1)) {
      out.replace(at, secret.size(), kMask);
    }
  }
  return out;
}

}  // namespace corvalen
