/* The C face used from a C program: the header compiles as C11, and a
 * wrapper can be made, asked and freed. Returns 0 when everything behaved. */
#include <stddef.h>

#include "wrapper/diag_wrapper_c.h"

static int released = 0;

static int32_t never_called(void* context, const sd_callback_data* data) {
  (void)context;
  (void)data;
  return 1;
}

static void release(void* context) {
  (void)context;
  ++released;
}

int main(void) {
  sd_wrapper* wrapper = NULL;
  sd_error error = {SD_OK, 0, NULL};
  sd_char16* results = NULL;
  int32_t verdict = -1;
  static const sd_char16 no_device[] = {'X', 0};
  int failed = 0;

  if (sd_wrapper_new(&wrapper, &error) != SD_OK || wrapper == NULL) return 1;

  if (sd_wrapper_get_results(NULL, &results, &error) != SD_ERROR_USAGE) failed = 2;
  else if (error.kind != SD_ERROR_USAGE || error.message == NULL || error.message[0] == 0) failed = 3;
  sd_free(error.message);
  error.message = NULL;

  /* A device no discovery has listed: a verdict, no call, the context back. */
  if (!failed && (sd_wrapper_run_test(wrapper, 0, no_device, never_called, NULL, release, &verdict, &error) != SD_OK ||
                  verdict != 0 || released != 1))
    failed = 4;
  sd_free(error.message);

  sd_wrapper_free(wrapper);
  return failed;
}
