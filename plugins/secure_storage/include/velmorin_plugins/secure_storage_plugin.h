// Secure secret store over the desktop's Secret Service. Channel "velmorin/secure_storage":
//   "read"   {key}        -> the stored text, or nothing when the key holds no value
//   "write"  {key, value} -> nothing
//   "delete" {key}        -> nothing (deleting a missing key succeeds)
// Every failure, including a Secret Service that does not answer within the time limit, is
// answered as an error with the service's message; nothing is swallowed.
#pragma once

#include "velmorin_engine/engine.h"

G_BEGIN_DECLS

#define VELMORIN_SECURE_STORAGE_PLUGIN_NAME "SecureStoragePlugin"
#define VELMORIN_SECURE_STORAGE_CHANNEL "velmorin/secure_storage"
// How long one request may wait for the Secret Service; the environment variable
// VELMORIN_SECURE_STORAGE_TIMEOUT_MS overrides it (tests).
#define VELMORIN_SECURE_STORAGE_TIMEOUT_MS 5000

// Reads every stored item on a thread of its own, started before the application asks (the
// Secret Service's round trips then run beside the program's start-up). The first read of each
// key is answered from it, or waits for it; a write or delete, and every later read, go to the
// service as before. A failed prefetch leaves reads to the service. Call on the main thread;
// a call while one is still reading does nothing.
VELMORIN_ENGINE_EXPORT void secure_storage_plugin_prefetch(void);

VELMORIN_ENGINE_EXPORT void secure_storage_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar);

G_END_DECLS
