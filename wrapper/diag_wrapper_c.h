/* The C face of StorageDiag::DiagWrapper, for hosts that cannot call C++:
 * the .NET binding, or any C program.
 *
 * - An sd_wrapper is an opaque handle to one DiagWrapper object.
 * - Strings are UTF-16 (sd_char16), terminated by a zero character. What
 *   the library hands out is the caller's to release with sd_free.
 * - No C++ exception crosses this face. Every operation that can fail
 *   returns an sd_result: SD_OK, or the kind of error, and fills *error
 *   (when error is not null) with the kind and the reason, so that a binding
 *   can raise the error its host expects.
 * - A host callback returns 0, or non-zero when it failed (in .NET terms:
 *   raised). Its failure ends the operation that called it with
 *   SD_ERROR_HOST; the host keeps its own record of what went wrong.
 *
 * Thread safety is that of DiagWrapper: one thread drives an object, while
 * sd_wrapper_set_cancel_flag may be called from any thread at any time.
 * Freeing an object while another thread still uses it is the caller's
 * error. */
#ifndef STORAGEDIAG_DIAG_WRAPPER_C_H
#define STORAGEDIAG_DIAG_WRAPPER_C_H

#include <stdint.h>

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
typedef char16_t sd_char16;
#else
typedef uint_least16_t sd_char16; /* the type of C's char16_t */
#endif

typedef struct sd_wrapper sd_wrapper;
typedef struct sd_result_list sd_result_list;
typedef struct sd_text sd_text;

/* Results of the operations. */
typedef int32_t sd_result;
enum {
  SD_OK = 0,
  SD_ERROR_INVALID_ARGUMENT = 1, /* std::invalid_argument: a number or time that does not read */
  SD_ERROR_OUT_OF_RANGE = 2,     /* std::out_of_range: a number outside its range */
  SD_ERROR_DISPOSED = 3,         /* the object has been disposed */
  SD_ERROR_LOGIC = 4,            /* another std::logic_error */
  SD_ERROR_NO_MEMORY = 5,        /* std::bad_alloc */
  SD_ERROR_STANDARD = 6,         /* another standard-library error */
  SD_ERROR_PLATFORM = 7,         /* an error of the platform services: see platform_kind */
  SD_ERROR_HOST = 8,             /* a host callback reported a failure */
  SD_ERROR_USAGE = 9,            /* a null handle or out pointer, or an index outside the list */
  SD_ERROR_UNKNOWN = 10          /* anything else */
};

/* Platform error kinds (platform_kind of SD_ERROR_PLATFORM). */
enum {
  SD_PLATFORM_XML = 1,         /* a document that is not well-formed, or lacks an element */
  SD_PLATFORM_WMI = 2,         /* a WMI query or property */
  SD_PLATFORM_FILE_ACCESS = 3, /* a file that exists but cannot be read or written */
  SD_PLATFORM_LIBRARY = 4,     /* an outside library */
  SD_PLATFORM_DEVICE = 5,      /* a device request */
  SD_PLATFORM_MACHINE = 6      /* the simulated machine */
};

typedef struct sd_error {
  sd_result kind;
  int32_t platform_kind; /* 0 unless kind is SD_ERROR_PLATFORM */
  sd_char16* message;    /* the reason; release with sd_free. Null for SD_OK */
} sd_error;

/* Releases a string (or an error's message) the library handed out. Null
 * is allowed. */
STORAGEDIAG_API void sd_free(void* memory);

/* The progress record a host callback receives: the fields of the host
 * contract's CallbackData. The strings stay valid during the call only.
 * record identifies the library's record: the same for every call of one
 * test, so that a binding can hand its host one object throughout. */
typedef struct sd_callback_data {
  int64_t test_start_time; /* UTC, in 100-nanosecond ticks since 0001-01-01 (.NET DateTime.Ticks) */
  const sd_char16* test_name;
  int32_t test_id;
  const sd_char16* test_key;
  const sd_char16* dev_id;
  int32_t percentage_complete;
  const void* record;
} sd_callback_data;

/* The host callback of a test: called synchronously, on the caller's
 * thread when the test is announced (0 percent) and for RAID progress, on
 * the engine's monitor thread during a self-test. Returns 0, or non-zero
 * when it failed.
 *
 * A failure on the caller's thread ends sd_wrapper_run_test at once with
 * SD_ERROR_HOST. A failure on the monitor thread stops the calls for the
 * rest of that test; the test runs to its verdict and sd_wrapper_run_test
 * then returns SD_ERROR_HOST (the verdict is recorded: sd_wrapper_get_results
 * and sd_wrapper_get_result_list give it). */
typedef int32_t (*sd_run_test_callback)(void* context, const sd_callback_data* data);

/* Called once when the library no longer holds the callback's context: the
 * process-wide host callback is replaced by a later test's, or the test
 * ended without keeping it. May be null. */
typedef void (*sd_release_context)(void* context);

/* The shape of the function sd_wrapper_set_progress_update_callback takes. */
typedef void (*sd_funct)(int32_t n);

/* Construction: the runner, the lock, an empty device map. */
STORAGEDIAG_API sd_result sd_wrapper_new(sd_wrapper** wrapper, sd_error* error);
/* Disposes the object: the runner is destroyed; a second call does
 * nothing. The object's handlers then meet the missing runner as the
 * standard error it is: get_configuration writes its console line and gives
 * "", run_test of a known device records "Storage Test Exception", and
 * set_cancel_flag fails with SD_ERROR_DISPOSED.
 * A dispose while a test or device list runs on the object (on another
 * thread) waits until it has returned; set_cancel_flag from yet another
 * thread still ends that test. Calls that start meanwhile wait for the
 * dispose and then meet the disposed object. From within the object's own
 * test callback a dispose is refused (SD_ERROR_USAGE): the test would wait
 * for it. Cancel and dispose never run at once. */
STORAGEDIAG_API sd_result sd_wrapper_dispose(sd_wrapper* wrapper, sd_error* error);
/* Disposes (when not yet done, waiting as sd_wrapper_dispose does) and
 * frees the handle. Null is allowed. No call on the handle may start or be
 * in progress on the calling thread once it is freed. */
STORAGEDIAG_API void sd_wrapper_free(sd_wrapper* wrapper);

/* Device discovery: one line per device. *configuration is set to a new
 * string (release with sd_free); on an error it is null. */
STORAGEDIAG_API sd_result sd_wrapper_get_configuration(sd_wrapper* wrapper, sd_char16** configuration,
                                                       sd_error* error);

/* One test: test_case 0 short, 1 long self-test; dev_id the host device id,
 * or null for none; callback null for none (context and release are then
 * not used). *verdict is set to 1 (passed) or 0. An error of the host
 * callback, or a platform error of the runner, leaves with its result; the
 * verdict text and the result list are then as the test left them. */
STORAGEDIAG_API sd_result sd_wrapper_run_test(sd_wrapper* wrapper, int32_t test_case, const sd_char16* dev_id,
                                              sd_run_test_callback callback, void* context,
                                              sd_release_context release, int32_t* verdict, sd_error* error);

/* The verdict text, read once: a new string (release with sd_free); the
 * object's text is then "". */
STORAGEDIAG_API sd_result sd_wrapper_get_results(sd_wrapper* wrapper, sd_char16** results, sd_error* error);

/* The verdict text as it stands, without reading it: a new string (release
 * with sd_free); the object's text is left as it is. */
STORAGEDIAG_API sd_result sd_wrapper_peek_results(sd_wrapper* wrapper, sd_char16** results, sd_error* error);

/* The object's current result list: *list is a new reference to it, or
 * null before the first test. The list itself is shared with the object: a
 * later test puts a new list in place and this one keeps its entries.
 * Release the reference with sd_result_list_release. */
STORAGEDIAG_API sd_result sd_wrapper_get_result_list(sd_wrapper* wrapper, sd_result_list** list, sd_error* error);

/* Passes the flag to the runner's cancel: with true and an engine running,
 * the engine is ended. Takes no lock; any thread. */
STORAGEDIAG_API sd_result sd_wrapper_set_cancel_flag(sd_wrapper* wrapper, int32_t cancel, sd_error* error);

/* Stores ip in the process-wide slot (null empties it). Nothing calls
 * through the slot. */
STORAGEDIAG_API sd_result sd_wrapper_set_progress_update_callback(sd_wrapper* wrapper, sd_funct ip,
                                                                  sd_error* error);

/* Result entries: (test id, device id, a text always "", message, status). */
STORAGEDIAG_API int32_t sd_result_list_count(const sd_result_list* list);
/* The strings are new (release each with sd_free); any out pointer may be
 * null to skip that field. */
STORAGEDIAG_API sd_result sd_result_list_entry(const sd_result_list* list, int32_t index, int32_t* test_id,
                                               sd_char16** dev_id, sd_char16** text, sd_char16** message,
                                               int32_t* status, sd_error* error);
/* Identifies the list: equal for two references to one list. */
STORAGEDIAG_API const void* sd_result_list_identity(const sd_result_list* list);
STORAGEDIAG_API void sd_result_list_release(sd_result_list* list);

/* The sibling PCIe diagnostic wrapper, supplied by the host (its runtime
 * can reach the sibling's class; the library cannot). Each function
 * returns 0, or non-zero when the sibling failed: the failure leaves the
 * PCIe link check and the RAID sequence, and sd_wrapper_run_test returns
 * SD_ERROR_HOST. */
typedef struct sd_pcie_wrapper_functions {
  void* context;
  /* Makes a wrapper object; *instance identifies it in the calls below. */
  int32_t (*create)(void* context, void** instance);
  /* Fills configuration (sd_text_set) with one device per line. */
  int32_t (*get_configuration)(void* context, void* instance, sd_text* configuration);
  /* Runs the test on the device to completion; *result is its boolean
   * (the link check does not look at it). */
  int32_t (*run_test)(void* context, void* instance, int32_t test_number, const sd_char16* device_id,
                      int32_t* result);
  /* Drops the object; called once for every object made. */
  void (*destroy)(void* context, void* instance);
} sd_pcie_wrapper_functions;

/* Registers the host's sibling wrapper for the whole process (the functions
 * are copied); null brings back the machine's own. Every function must be
 * given. Thread-safe. */
STORAGEDIAG_API sd_result sd_set_pcie_wrapper(const sd_pcie_wrapper_functions* functions, sd_error* error);

/* Sets the text a host function fills: length characters (or, with -1, up
 * to a zero character). */
STORAGEDIAG_API void sd_text_set(sd_text* text, const sd_char16* chars, int32_t length);

#ifdef __cplusplus
}
#endif

#endif /* STORAGEDIAG_DIAG_WRAPPER_C_H */
