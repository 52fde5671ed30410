#include "cli/KeyRingCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "cli/Options.h"
#include "cli/Password.h"
#include "lockcore/AtomicFile.h"
#include "lockcore/Files.h"
#include "lockcore/KeyRing.h"
#include "lockcore/PageFormat.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

// What the user is told after a change that the pages do not carry yet.
std::string RelockHint(const std::string& ring) {
  return "the published pages follow once they are locked again with --keyring " + ring +
         " or relocked (veilmark-cli relock LOCKED_DIR -r --keyring " + ring + ")";
}

lockcore::KeyRingFile ReadRing(const std::string& path) {
  try {
    return lockcore::ReadKeyRingFile(path);
  } catch (const lockcore::EKeyRing& refused) {
    throw Failure(1, path + ": " + refused.what());
  }
}

// The ring opened with a reader's password, from the password options or the terminal.
lockcore::KeyRing OpenRing(const std::string& path, const Settings& settings, Streams& streams,
                           std::string* passwordOut = nullptr) {
  lockcore::KeyRingFile file = ReadRing(path);
  if (settings.password.generate)
    throw Failure(2, "--generate-password makes a new password; the key ring " + path + " opens with a reader's");
  PasswordOptions options = settings.password;
  std::string password = GetPassword(options, false, streams, {"Password of a reader of " + path, PasswordAsk{}.options});
  try {
    lockcore::KeyRing ring = lockcore::KeyRing::Open(std::move(file), password);
    if (passwordOut) *passwordOut = password;
    std::fill(password.begin(), password.end(), '\0');
    return ring;
  } catch (const lockcore::EKeyRing& refused) {
    throw Failure(1, path + ": " + refused.what());
  }
}

void Write(const std::string& path, const lockcore::KeyRing& ring) { lockcore::WriteKeyRingFile(path, ring.File(), false); }

// A change the ring refuses, in its words.
template <typename Change>
auto Changing(const std::string& path, Change change) {
  try {
    return change();
  } catch (const lockcore::EKeyRing& refused) {
    throw Failure(1, path + ": " + refused.what());
  }
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

lockcore::StrongSiteKeys KeyRingSiteKeys(const Settings& settings, Streams& streams, std::string& password,
                                         std::optional<int> rememberDays) {
  const std::string& path = settings.keyRing;
  if (!Exists(path)) {
    const std::string reader = settings.reader.empty() ? "owner" : settings.reader;
    if (!lockcore::IsReaderName(reader)) throw Failure(2, "--reader: " + std::string(lockcore::kReaderNameRule));
    password = GetPassword(settings.password, true, streams, {"Password for " + reader, PasswordAsk{}.options});
    const lockcore::KeyRing ring =
        lockcore::KeyRing::Create(password, reader, settings.iterations.value_or(lockcore::kDefaultIterations));
    // Written before any page is, so no page is ever published for a ring that was not kept.
    lockcore::WriteKeyRingFile(path, ring.File(), true);
    Say(streams.err, "made the key ring " + path + " with one reader, " + reader +
                         " (keep it with the site's sources; it holds no password)");
    return ring.SiteKeys(rememberDays);
  }
  if (!settings.reader.empty())
    throw Failure(2, "--reader names the first reader of a new key ring; " + path +
                         " exists (veilmark-cli readers add " + path + " NAME adds one)");
  const lockcore::KeyRing ring = OpenRing(path, settings, streams, &password);
  if (settings.iterations && *settings.iterations != ring.File().site.iterations)
    throw Failure(2, "the key ring " + path + " hashes passwords with " + std::to_string(ring.File().site.iterations) +
                         " iterations; --iterations cannot change that for a ring that exists");
  return ring.SiteKeys(rememberDays);
}

int RunReadersCommand(const Settings& settings, Streams& streams) {
  const std::vector<std::string>& inputs = settings.inputs;
  const std::string action = inputs[0];
  const bool list = action == "list";
  if (!list && action != "add" && action != "remove" && action != "link")
    throw Failure(2, "readers takes list, add, remove or link, not " + Shown(action) + " (see --help)");
  if (inputs.size() != (list ? 2u : 3u))
    throw Failure(2, list ? std::string("give the key ring: veilmark-cli readers list KEYRING")
                          : "give the key ring and the reader's name: veilmark-cli readers " + action + " KEYRING NAME");
  const std::string& path = inputs[1];

  if (list) {
    const lockcore::KeyRingFile file = ReadRing(path);
    std::size_t width = 4;
    for (const auto& slot : file.slots) width = std::max(width, slot.name.size());
    streams.out << "NAME" << std::string(width - 4 + 2, ' ') << "KIND      CREATED\n";
    for (const auto& slot : file.slots)
      streams.out << slot.name << std::string(width - slot.name.size() + 2, ' ')
                  << (slot.slot.kind == lockcore::SlotKind::kPassword ? "password  " : "link      ") << slot.created << '\n';
    return 0;
  }

  const std::string& name = inputs[2];
  if (!lockcore::IsReaderName(name)) throw Failure(2, std::string(lockcore::kReaderNameRule) + ", not " + Shown(name));
  if (action == "add" && settings.generateNewPassword && !settings.newPasswordFile.empty())
    throw Failure(2, "give one of --new-password-file and --generate-password for " + name + "'s password");
  lockcore::KeyRing ring = OpenRing(path, settings, streams);
  if (action == "add") {
    PasswordOptions options;
    options.file = settings.newPasswordFile;
    options.generate = settings.generateNewPassword;
    options.shortOk = settings.password.shortOk;
    // Standard input may hold the reader's password that opened the ring; the new one comes
    // from its own file or the terminal.
    std::string password = GetPassword(options, true, streams, {name + "'s password", "--new-password-file FILE or --generate-password"});
    Changing(path, [&] { ring.AddPassword(name, password); });
    std::fill(password.begin(), password.end(), '\0');
    Write(path, ring);
    Say(streams.err, "added " + name + " to " + path + "; " + RelockHint(path));
  } else if (action == "remove") {
    Changing(path, [&] { ring.Remove(name); });
    Write(path, ring);
    Say(streams.err, "removed " + name + " from " + path + "; " + RelockHint(path) +
                         ". A key that " + name + " kept (a remembered key) opens them until a rekey and a relock");
  } else {
    const lockcore::LinkToken token = Changing(path, [&] { return ring.AddLink(name); });
    Write(path, ring);
    Say(streams.err, "added the link " + name + " to " + path +
                         "; put the line below after any page's address (it is shown only now; whoever has the link "
                         "can read the site, until the link is removed); " + RelockHint(path));
    streams.out << "#k=" << lockcore::LinkTokenText(token) << '\n';
  }
  return 0;
}

int RunRekeyCommand(const Settings& settings, Streams& streams) {
  if (settings.inputs.size() != 1) throw Failure(2, "give the key ring: veilmark-cli rekey KEYRING");
  const std::string& path = settings.inputs[0];
  lockcore::KeyRing ring = OpenRing(path, settings, streams);
  ring.Rekey();
  Write(path, ring);
  Say(streams.err, "a new content key for the " + std::to_string(ring.File().slots.size()) + " reader" +
                       (ring.File().slots.size() == 1 ? "" : "s") + " of " + path + "; " + RelockHint(path) +
                       ", and until then open with the earlier key");
  return 0;
}

int RunRelockCommand(const Settings& settings, Streams& streams) {
  if (settings.inputs.size() != 1) throw Failure(2, "give one folder (or page) to relock: veilmark-cli relock LOCKED_DIR --keyring KEYRING");
  const std::string& root = settings.inputs[0];
  const lockcore::KeyRing ring = OpenRing(settings.keyRing, settings, streams);

  // The pages: regular files named .html or .htm, never through a symbolic link (a page is
  // rewritten where it stands).
  std::vector<fs::path> pages;
  const auto isPage = [](const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".html" || extension == ".htm";
  };
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    pages.emplace_back(root);
  } else if (settings.recursive) {
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file() && !it->is_symlink() && isPage(it->path())) pages.push_back(it->path());
  } else {
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file() && !it->is_symlink() && isPage(it->path())) pages.push_back(it->path());
  }
  if (error) throw Failure(1, lockcore::EFileError("read the folder", root, error.value()).what());
  std::sort(pages.begin(), pages.end());

  std::size_t relocked = 0, unchanged = 0, leftAlone = 0, failed = 0;
  for (const fs::path& page : pages) {
    const std::string shown = page.string();
    try {
      const std::string bytes = lockcore::ReadFile(page.string(), settings.maxSize);
      const auto fields = lockcore::StrongPageV2Fields(bytes);
      if (!fields) {
        if (lockcore::LockedPageFormat(bytes) == lockcore::LockedFormat::kStrong)
          Say(streams.err, shown + ": a page of the first strong version, left as it is (lock it again from its "
                                   "source to bring it into the key ring)");
        ++leftAlone;
        continue;
      }
      const auto text = lockcore::RelockedPage(ring, bytes, *fields);
      if (!text) {
        ++unchanged;
        continue;
      }
      lockcore::WriteFileAtomically(page.string(), *text, /*overwrite=*/true);
      ++relocked;
    } catch (const lockcore::EKeyRing& refused) {
      Say(streams.err, shown + " failed: " + refused.what());
      ++failed;
    } catch (const lockcore::EStrongUnlockFailed&) {
      Say(streams.err, shown + " failed: its text does not open with its key: the page is damaged");
      ++failed;
    } catch (const std::exception& failure) {
      Say(streams.err, shown + " failed: " + failure.what());
      ++failed;
    }
  }
  streams.out << "relocked " << relocked << ", unchanged " << unchanged << ", left alone " << leftAlone << ", failed "
              << failed << '\n';
  return failed ? 1 : 0;
}

}  // namespace cli
