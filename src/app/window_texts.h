// The words the window shows: one table per language, each a list of
// (key, text) rows, and the language the window speaks. The box titles
// "Error" and "OK" are the same in every language. Russian is the window's
// own language; another language is another table, nothing else.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvalen {

inline constexpr char kTitleError[] = "Error";
inline constexpr char kTitleOk[] = "OK";

struct WindowText {
  std::string_view key;
  std::string_view text;
};

enum class Language { kRussian, kEnglish };

// "ru" or "en" (any case); nothing for another word.
std::optional<Language> ParseLanguage(std::string_view word);
// The language's rows, in no particular order; each key once.
std::span<const WindowText> TextTable(Language language);

// The language the window speaks from now on (Russian until set).
void SetWindowLanguage(Language language);
Language WindowLanguage();

// The text of `key` in the window's language; a key its table lacks falls
// back to the Russian text, and a key no table has is shown as itself.
std::string Tr(std::string_view key);
// The same with each "%s" replaced, in order, by the next of `values`.
std::string Tr(std::string_view key, std::initializer_list<std::string_view> values);

}  // namespace corvalen
