// The uploader's window: server, login and what to upload; progress, Cancel and the outcome per
// file. The upload runs on a worker thread; questions about unknown host keys and certificates
// come back to the window as dialogs.
#pragma once

namespace upload {

// Runs the window until it is closed; argv[1], when given, is the local folder to offer.
int RunUploadWindow(int argc, char** argv);

}  // namespace upload
