// SPDX-License-Identifier: MIT
// A library loaded at run time that keeps thread-local storage of its own, as
// the image plugins' libraries do: a thread's first use of it allocates the
// thread's block for it.

namespace {
thread_local void *slot = nullptr;
}

// The address of the calling thread's slot (allocating its block on first use).
extern "C" __attribute__((visibility("default"))) void *vesk_tls_probe() { return &slot; }
