// Telling text from what is not: whether a file's bytes are a page that can be locked, and
// whether a deciphered body reads as text at all (the classic cipher has no check of its own,
// so a wrong password deciphers into other characters without any error).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lockcore {

// The window says the same words.
inline constexpr char kNotTextMessage[] = "This file is not text, so it can't be locked.";
inline constexpr char kAlreadyLockedMessage[] = "This page is already locked.";

// The part of that verdict the first kTextCheckWindow bytes decide alone: a NUL byte where text
// has none. A reader checks it as soon as it has them, so a large file that is not text (or a
// device that never ends) is refused before the rest is read.
inline constexpr std::size_t kTextCheckWindow = 4096;
bool StartsAsNonText(std::string_view start);

// Why the bytes can't be locked (one of the messages above), or nullopt when they can. Not text:
// a NUL byte in the first 4 KB (unless a UTF-16 byte-order mark says NUL bytes are expected),
// or, decoded as a browser would, more than 1% U+FFFD. Already locked: a locked page of either
// format, classic or strong.
std::optional<std::string> WhyNotLockable(std::string_view bytes);

// False when more than 1% of the code units are ones text hardly ever holds: unpaired
// surrogates, C0 controls other than tab, line feed, form feed and carriage return, DEL and the
// C1 controls, and noncharacters. A wrong password shifts most characters by arbitrary amounts,
// which lands many of them there; a password off by a near letter in one place may not.
bool IsPlausibleText(std::u16string_view text);

}  // namespace lockcore
