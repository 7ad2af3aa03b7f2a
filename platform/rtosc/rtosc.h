#pragma once

/*
 * Small OSC 1.0 message kit: encoding and decoding of single messages.
 *
 * A message is the address string, the type-tag string (',' followed by one
 * tag per argument) and the arguments' data. Strings carry at least one zero
 * terminator and every item is padded with zeros to a multiple of 4 bytes;
 * numbers are big-endian.
 *
 * Supported tags:
 *   'i' int32, 'f' float32, 's' string, 'b' blob (int32 length, then the
 *   bytes), 'T' true and 'F' false (no data).
 *
 * No function allocates, locks or calls the system, so all of them may run on
 * the audio thread. The decoding functions other than rtosc_message_length
 * expect a message that rtosc_message_length has accepted, or a pointer into
 * the address of such a message (the rest of an address that a port table
 * hands on, ports.h): they decode the same arguments from either.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef union {
    int32_t i;
    float f;
    const char* s; /* zero-terminated */
    struct {
        int32_t len;
        const uint8_t* data;
    } b;
    char T; /* 1 for 'T', 0 for 'F' */
} rtosc_arg_t;

/*
 * Encodes one message into buffer and returns its full encoded length.
 *
 * arguments holds the type tags without the leading ',' (null for none);
 * args holds one entry per tag, in the same order (the entries of 'T' and 'F'
 * are not read, and args may be null when no tag needs data).
 * When buffer is null or len is smaller than the encoded length, nothing is
 * written and the full length is still returned, so a first call with a null
 * buffer sizes the second. Returns 0 and writes nothing when the message
 * cannot be encoded: null address, unknown tag, null string, or a blob with a
 * negative length or null data.
 */
size_t rtosc_amessage(char* buffer, size_t len, const char* address, const char* arguments,
                      const rtosc_arg_t* args);

/*
 * The length of the message at the start of buffer when the first len bytes
 * hold a complete, well-formed message (bytes after it are ignored); 0
 * otherwise.
 */
size_t rtosc_message_length(const char* buffer, size_t len);

/* The type tags of msg, without the leading ','. */
const char* rtosc_argument_string(const char* msg);

/* Number of arguments of msg. */
unsigned rtosc_narguments(const char* msg);

/* Type tag of argument i of msg; 0 when there is no such argument. */
char rtosc_type(const char* msg, unsigned i);

/*
 * Argument i of msg; strings and blob data point into msg. All zero when there
 * is no such argument.
 */
rtosc_arg_t rtosc_argument(const char* msg, unsigned i);

#ifdef __cplusplus
}
#endif
