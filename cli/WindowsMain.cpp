// veilmark-cli's entry on Windows: the arguments come from the system as UTF-16 and go on as
// UTF-8 (the program's one encoding of names); standard input and output are binary, so a page
// passes through byte for byte (the C runtime's text mode would double CR LF and end the input
// at a 0x1A byte); the password is asked on the console without echo.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "lockcore/EndingSignals.h"

namespace {

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

// While the prompt has the console's echo off, Ctrl-C, Ctrl-Break and closing the window put the
// console's mode back before the process ends (an action of lockcore's ending-event handler):
// the console is shared with the shell, which would go on without echo.
HANDLE gConsoleIn = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;
std::atomic<bool> gEchoOff{false};

void RestoreConsole() {
  if (gEchoOff.exchange(false)) SetConsoleMode(gConsoleIn, gSavedMode);
}

void Say(HANDLE console, std::wstring_view text) {
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::optional<std::string> AskOnConsole(const std::string& question) {
  constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, kShared, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, kShared, nullptr, OPEN_EXISTING, 0, nullptr);
  struct Closer {
    HANDLE in, out;
    ~Closer() {
      if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
      CloseHandle(in);
    }
  } closer{in, out};
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return std::nullopt;  // not a console
  gConsoleIn = in;
  gSavedMode = mode;
  static std::once_flag once;
  std::call_once(once, [] { lockcore::AddEndingAction(RestoreConsole); });
  gEchoOff = true;
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  Say(out, Wide(question));
  std::wstring answer;
  bool gotLine = false;
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    if (!ReadConsoleW(in, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) || got == 0) break;
    answer.append(buffer, got);
    if (const auto end = answer.find(L'\n'); end != std::wstring::npos) {
      answer.resize(end);
      gotLine = true;
      break;
    }
  }
  RestoreConsole();
  Say(out, L"\r\n");  // the Enter that was not echoed
  if (!gotLine && answer.empty()) return std::nullopt;
  if (!answer.empty() && answer.back() == L'\r') answer.pop_back();
  const std::string password = Utf8(answer);
  SecureZeroMemory(answer.data(), answer.size() * sizeof(wchar_t));
  return password;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int k = 1; k < argc; ++k) arguments.push_back(Utf8(argv[k]));
  std::ios::sync_with_stdio(false);
  DWORD mode = 0;
  const bool errorIsConsole = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  return cli::Run(arguments, {std::cin, std::cout, std::cerr, AskOnConsole, errorIsConsole});
}
