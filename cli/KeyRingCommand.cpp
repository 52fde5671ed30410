/*
 * Manages a key ring file and supplies its site keys to folder locks. A command that changes the
 * ring reads the file, opens it with a reader's password, changes it in memory, writes it back and
 * only then reports success. Listing stops after the read and needs no password; relocking opens
 * the ring but does not write it. Refusals while reading, opening or changing readers become
 * Failure with exit code 1 and the ring's path in front, while wrong usage gets exit code 2.
 */
#include "cli/KeyRingCommand.h"

#include <algorithm>
#include <ostream>

#include "cli/Options.h"
#include "cli/Password.h"
#include "lockcore/KeyRing.h"

namespace cli {
namespace {

std::string RelockHint(const std::string& ring) { return lockcore::KeyRingRelockHint(ring); }

// Only EKeyRing is translated; any other exception passes through unchanged.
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
  // Reading the file first means that a ring which cannot be read is reported before a password is
  // asked for.
  lockcore::KeyRingFile file = ReadRing(path);
  if (settings.password.generate)
    throw Failure(2, "--generate-password makes a new password; the key ring " + path + " opens with a reader's");
  PasswordOptions options = settings.password;
  // `false` because this password already exists: the terminal asks once, and a short one brings
  // no warning. PasswordAsk{}.options keeps the usual list of alternatives for when there is no
  // terminal.
  std::string password = GetPassword(options, false, streams, {"Password of a reader of " + path, PasswordAsk{}.options});
  try {
    lockcore::KeyRing ring = lockcore::KeyRing::Open(std::move(file), password);
    // The caller's copy is taken before the local string is zeroed, and only after Open succeeded,
    // so a refused password never reaches passwordOut.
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
  // Returns whatever `change` returns, which is how AddLink's token gets out. Nothing is written
  // here: a refusal throws before the caller's Write, and the file keeps its earlier content.
  try {
    return change();
  } catch (const lockcore::EKeyRing& refused) {
    throw Failure(1, path + ": " + refused.what());
  }
}

}  // namespace

lockcore::StrongSiteKeys KeyRingSiteKeys(const Settings& settings, Streams& streams, std::string& password,
                                         std::optional<int> rememberDays) {
  const std::string& path = settings.keyRing;
  if (!lockcore::KeyRingFileExists(path)) {
    const std::string reader = settings.reader.empty() ? lockcore::kFirstReaderName : settings.reader;
    // Checked before the prompt, so a bad name does not cost the user a password typed twice.
    if (!lockcore::IsReaderName(reader)) throw Failure(2, "--reader: " + std::string(lockcore::kReaderNameRule));
    // `true` because this password is new: the terminal asks for it twice and a short one is
    // warned about.
    password = GetPassword(settings.password, true, streams, {"Password for " + reader, PasswordAsk{}.options});
    const lockcore::KeyRing ring = lockcore::CreateKeyRingFile(
        path, password, reader, settings.iterations.value_or(lockcore::kDefaultIterations));
    Say(streams.err, lockcore::KeyRingMadeLine(path, reader));
    return ring.SiteKeys(rememberDays);
  }
  // Refused rather than ignored: the name would otherwise seem to have been added to the existing
  // ring.
  if (!settings.reader.empty())
    throw Failure(2, "--reader names the first reader of a new key ring; " + path +
                         " exists (veilmark-cli readers add " + path + " NAME adds one)");
  const lockcore::KeyRing ring = OpenRing(path, settings, streams, &password);
  // The iteration count is fixed when the ring is made. Repeating the same number is accepted, so
  // a build command can keep its --iterations from one run to the next; only a different number is
  // refused.
  if (settings.iterations && *settings.iterations != ring.File().site.iterations)
    throw Failure(2, "the key ring " + path + " hashes passwords with " + std::to_string(ring.File().site.iterations) +
                         " iterations; --iterations cannot change that for a ring that exists");
  return ring.SiteKeys(rememberDays);
}

// `inputs` must not be empty, since the action is read from inputs[0] before the count is checked.
// Action, count and name are all checked before the ring is opened, so wrong usage ends without a
// prompt.
int RunReadersCommand(const Settings& settings, Streams& streams) {
  const std::vector<std::string>& inputs = settings.inputs;
  const std::string action = inputs[0];
  const bool list = action == "list";
  if (!list && action != "add" && action != "remove" && action != "link")
    throw Failure(2, "readers takes list, add, remove or link, not " + Shown(action) + " (see --help)");
  // The action itself counts as an input: list has two with the key ring, the others three with
  // the reader's name.
  if (inputs.size() != (list ? 2u : 3u))
    throw Failure(2, list ? std::string("give the key ring: veilmark-cli readers list KEYRING")
                          : "give the key ring and the reader's name: veilmark-cli readers " + action + " KEYRING NAME");
  const std::string& path = inputs[1];

  if (list) {
    const lockcore::KeyRingFile file = ReadRing(path);
    // Starts at the length of "NAME", so that `width - 4` below cannot wrap around when all names
    // are shorter.
    std::size_t width = 4;
    for (const auto& slot : file.slots) width = std::max(width, slot.name.size());
    // With a longest name of 8 bytes the heading gets 8 - 4 + 2 = 6 spaces and a 3-byte name gets
    // 7, so KIND starts after 10 bytes in both rows. The kind column is 10 wide as well; a kind
    // name must not be longer, as its padding is an unsigned subtraction.
    streams.out << "NAME" << std::string(width - 4 + 2, ' ') << "KIND      CREATED\n";
    for (const auto& slot : file.slots)
      streams.out << slot.name << std::string(width - slot.name.size() + 2, ' ')
                  << lockcore::SlotKindName(slot.slot.kind) << std::string(10 - lockcore::SlotKindName(slot.slot.kind).size(), ' ') << slot.created << '\n';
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
    // The token exists only in this variable for printing, so it is held until Write has
    // succeeded: a link is not handed out before the ring that knows it is stored.
    const lockcore::LinkToken token = Changing(path, [&] { return ring.AddLink(name); });
    Write(path, ring);
    Say(streams.err, "added the link " + name + " to " + path +
                         "; put the line below after any page's address (it is shown only now; whoever has the link "
                         "can read the site, until the link is removed); " + RelockHint(path));
    // The link goes alone to the output stream, apart from the explanation, so it can be
    // redirected or piped.
    streams.out << "#k=" << lockcore::LinkTokenText(token) << '\n';
  }
  return 0;
}

int RunRekeyCommand(const Settings& settings, Streams& streams) {
  if (settings.inputs.size() != 1) throw Failure(2, "give the key ring: veilmark-cli rekey KEYRING");
  const std::string& path = settings.inputs[0];
  lockcore::KeyRing ring = OpenRing(path, settings, streams);
  // Changes only the ring in memory. Once it is written, pages locked before still open with the
  // earlier key until they are relocked, which the message says.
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
  // One opening serves every page of the run.
  const lockcore::KeyRing ring = OpenRing(settings.keyRing, settings, streams);

  // Lines about the work go through Say to the error stream, leaving the output stream to the
  // closing counts.
  const lockcore::RelockCounts counts = lockcore::RelockPages(
      ring, root, settings.recursive, settings.maxSize, [&](const std::string& line) { Say(streams.err, line); });
  streams.out << lockcore::RelockLine(counts) << '\n';
  return counts.failed ? 1 : 0;
}

}  // namespace cli
