// The program's own words in the user's language. Texts are written in English in the
// code and looked up in the gettext catalogues of the text domain "meridiax" (po/*.po,
// built into share/locale/<language>/LC_MESSAGES/meridiax.mo); a text without a
// translation stays English.
//
//   Tr("cannot be opened")                        a text
//   TrN("%ld point", "%ld points", n)              a text with a count
//   TrMark("a folder")                             marked where it is defined, Tr() where shown
//   TrFormat(Tr("%s: line %ld"), path, line)       printf-style, with the translated pattern
//
// xgettext finds the texts by these names (see po/CMakeLists.txt).
#pragma once

#include <string>

namespace mx {

constexpr const char* kTextDomain = "meridiax";

enum class MessageLanguage { German, English };

// The language of the user's locale, as a command-line program takes it: LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG decide (German for de_*, English otherwise). Sets the
// process's LC_MESSAGES and LC_CTYPE from the environment; numbers keep the C locale.
void UseLocaleLanguage();

// Every text in this language, whatever the locale says (the desktop program speaks
// German). Call it before other threads start: it sets LANGUAGE in the environment.
void SetMessageLanguage(MessageLanguage language);

// The text in the chosen language (UTF-8).
const char* Tr(const char* english) __attribute__((format_arg(1)));
// The form for n of a text with a count.
const char* TrN(const char* singular, const char* plural, unsigned long n) __attribute__((format_arg(1)))
__attribute__((format_arg(2)));
constexpr const char* TrMark(const char* english) { return english; }

// printf into a string (the pattern usually from Tr()).
std::string TrFormat(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// A count with the separator of the thousands the user's language writes (12,000,000 or
// 12.000.000); counts below 1000 stay plain digits.
std::string GroupedCount(long n);

// The folder the catalogues are read from: beside the program in a build folder,
// share/locale under its installation prefix, or the folders the build configured.
// Empty when none holds a catalogue.
std::string CatalogueFolder();

}  // namespace mx
