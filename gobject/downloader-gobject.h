/* The DownLoad control as a GObject, for hosts in any language that reads
 * GObject introspection data (Python, gjs, Vala, Rust). The object is itself a
 * host of the registered control Downloader.DownLoad: it creates it by name
 * and speaks only its automation and event interfaces. Use it on one thread.
 * A blocking long method iterates that thread's default main context while it
 * waits; an _async one runs the control on a thread of its own and leaves the
 * caller's main context free, its signals and its callback arriving there.
 */
#pragma once

/* A C header in GLib's own layout, which the C++ code's format does not fit. */
/* clang-format off */

#include <gio/gio.h>

G_BEGIN_DECLS

#define DOWNLOADER_GOBJECT_API __attribute__((visibility("default")))

/**
 * DownloaderError:
 * @DOWNLOADER_ERROR_CREATE: the registered control could not be created
 *   (not registered, or its library does not load)
 * @DOWNLOADER_ERROR_BAG_FILE: a property bag file is missing, unreadable,
 *   malformed or cannot be written
 * @DOWNLOADER_ERROR_FILE: a file or folder could not be written or read
 * @DOWNLOADER_ERROR_NETWORK: no connection, a name that does not resolve, a
 *   refused, reset or stalled connection, a body cut short
 * @DOWNLOADER_ERROR_TLS: the secure connection or its certificate check
 *   failed
 * @DOWNLOADER_ERROR_SERVER: the server answered, but not with the file (a
 *   404, 401, 403 or another status)
 * @DOWNLOADER_ERROR_OTHER: any other failure of a long method (a setting
 *   refused, resume not possible)
 *
 * Errors of the Downloader GObject library. A long method that fails raises
 * one of the last five, by #DownloaderDownLoad:error-kind, with the
 * control's #DownloaderDownLoad:error-cause (control characters escaped) as
 * its message; a cancel is %G_IO_ERROR_CANCELLED, and a long method called
 * while another one runs on the object is %G_IO_ERROR_PENDING. The signals
 * still tell the failure as the control reports it.
 */
typedef enum {
    DOWNLOADER_ERROR_CREATE,
    DOWNLOADER_ERROR_BAG_FILE,
    DOWNLOADER_ERROR_FILE,
    DOWNLOADER_ERROR_NETWORK,
    DOWNLOADER_ERROR_TLS,
    DOWNLOADER_ERROR_SERVER,
    DOWNLOADER_ERROR_OTHER,
} DownloaderError;

#define DOWNLOADER_ERROR (downloader_error_quark())
DOWNLOADER_GOBJECT_API GQuark downloader_error_quark(void);

#define DOWNLOADER_TYPE_DOWN_LOAD (downloader_down_load_get_type())
DOWNLOADER_GOBJECT_API
G_DECLARE_FINAL_TYPE(DownloaderDownLoad, downloader_down_load, DOWNLOADER, DOWN_LOAD, GObject)

/**
 * DownloaderDownLoad:
 *
 * One download control. Set #DownloaderDownLoad:url and
 * #DownloaderDownLoad:save-location, call
 * downloader_down_load_get_file_information(), then
 * downloader_down_load_download() (or downloader_down_load_dl_resume()), or
 * their _async forms, and follow the signals. The object is a #GInitable:
 * downloader_down_load_new() creates the control, or g_initable_init() after
 * g_object_new().
 *
 * One long method runs at a time on an object: another one called while it
 * runs (from a handler, or an _async one still going) fails at once with
 * %G_IO_ERROR_PENDING and changes nothing of the running one. Disposing the
 * object while a long method runs cancels that method; a disposed object's
 * long methods fail with %DOWNLOADER_ERROR_CREATE saying it was disposed.
 * Every property change the control announces is sent on
 * as #GObject::notify; a read-only property that a method changed is
 * notified at the next event, or when the method returns.
 *
 * The question whether to overwrite a file is asked through the
 * #DownloaderDownLoad::message-box and #DownloaderDownLoad::input-box
 * signals. Unless both have a handler nobody can answer, and the control
 * refuses a download that would need an answer. While a cancelled
 * #GCancellable or a disposal ends the call, its boxes ask nobody and take
 * their default answers, and the call ends as a cancel.
 *
 * The request settings (#DownloaderDownLoad:header-timeout to
 * #DownloaderDownLoad:rate-limit) are not persisted and take effect at the
 * next request. The properties take any value: one the control cannot use,
 * set here or read from the environment, fails the next long method before
 * anything is sent, with %DOWNLOADER_ERROR_OTHER and a message that names
 * the property or variable (and its value, a header's or a cookie's aside).
 */

/**
 * DownloaderDownLoad:url:
 *
 * Address of the file to fetch.
 */
/**
 * DownloaderDownLoad:chunk:
 *
 * Number of bytes asked of the transfer per read; the control takes any
 * number and refuses to download with one below 2.
 */
/**
 * DownloaderDownLoad:save-location:
 *
 * Path of the local file to write.
 */
/**
 * DownloaderDownLoad:keep-type:
 *
 * Give the written file the extension of the address.
 */
/**
 * DownloaderDownLoad:online-check:
 *
 * Test the connection before a request, and refuse to download without one.
 */
/**
 * DownloaderDownLoad:prompt-overwrite:
 *
 * Ask before replacing an existing file.
 */
/**
 * DownloaderDownLoad:rollback:
 *
 * A number the host may store and read back; not persisted.
 */
/**
 * DownloaderDownLoad:in-dl:
 *
 * A download loop is writing the file.
 */
/**
 * DownloaderDownLoad:a-resume:
 *
 * The same as #DownloaderDownLoad:resume-supported.
 */
/**
 * DownloaderDownLoad:c-pause:
 *
 * A pause is requested.
 */
/**
 * DownloaderDownLoad:c-cancel:
 *
 * A cancel is requested and not yet honoured.
 */
/**
 * DownloaderDownLoad:resume-supported:
 *
 * The last header request found a server that can resume.
 */
/**
 * DownloaderDownLoad:connected:
 *
 * Result of the last connection test.
 */
/**
 * DownloaderDownLoad:file-exists:
 *
 * The last header request found the file.
 */
/**
 * DownloaderDownLoad:file-size:
 *
 * Size of the remote file in bytes, from the last header request; 0 when
 * the reply gave none (as #DownloaderDownLoad::progress's total).
 */
/**
 * DownloaderDownLoad:bytes-received:
 *
 * Bytes of the file written so far, after a resume including what the
 * file already held: the whole figure behind
 * #DownloaderDownLoad::recieved-bytes.
 */
/**
 * DownloaderDownLoad:error-cause:
 *
 * One line saying why the last long method failed; empty after a success.
 */
/**
 * DownloaderDownLoad:error-kind:
 *
 * What kind of failure the last long method had: 0 none, 1 other, 2 a file,
 * 3 the network, 4 TLS, 5 the server answered but not with the file,
 * 6 cancelled.
 */
/**
 * DownloaderDownLoad:header-timeout:
 *
 * Seconds to wait for a reply's headers, from 1 to 2147483; 0 (the
 * default) leaves it to the environment's DOWNLOADER_HEADER_TIMEOUT, else
 * 60.
 */
/**
 * DownloaderDownLoad:stall-timeout:
 *
 * Seconds to wait for the next byte of a body, from 1 to 2147483; 0 (the
 * default) leaves it to the environment's DOWNLOADER_STALL_TIMEOUT, else 60.
 */
/**
 * DownloaderDownLoad:ca-file:
 *
 * A file of the certificate authorities (PEM) to trust instead of the
 * system's; empty (the default) leaves it to the environment's
 * DOWNLOADER_CA_FILE.
 */
/**
 * DownloaderDownLoad:request-headers:
 *
 * "Name: value" lines, separated by CR LF, added to every request. A line
 * naming Host, Content-Length, Transfer-Encoding, TE, Connection,
 * Keep-Alive, Proxy-Connection, Upgrade, Range, If-Range or Cookie is
 * refused.
 */
/**
 * DownloaderDownLoad:user-agent:
 *
 * The User-Agent header sent; empty (the default) for the library's own.
 */
/**
 * DownloaderDownLoad:referrer:
 *
 * The Referer header sent; empty (the default) for none.
 */
/**
 * DownloaderDownLoad:cookie-file:
 *
 * A Netscape cookie file, read into the transfer's cookie engine so that
 * each cookie goes only to its own host and path; empty for none.
 */
/**
 * DownloaderDownLoad:cookies:
 *
 * "name=value; name2=value2": cookies of the address's own host, as a
 * browser hands them over, sent only there; empty for none.
 */
/**
 * DownloaderDownLoad:rate-limit:
 *
 * Bytes a second at most; 0 (the default) for no limit.
 */
/**
 * DownloaderDownLoad:status-code:
 *
 * The HTTP status of the last reply; 0 while none came.
 */
/**
 * DownloaderDownLoad:user-name:
 *
 * The user name to sign in with (HTTP Basic); empty (the default) for none.
 */
/**
 * DownloaderDownLoad:password:
 *
 * The password that goes with #DownloaderDownLoad:user-name. It is never
 * printed, logged or stored, and reads back empty.
 */
/**
 * DownloaderDownLoad:netrc:
 *
 * Whether the sign-in for the address's host comes from ~/.netrc.
 */
/**
 * DownloaderDownLoad:checksum:
 *
 * "sha-256=HEX" (also sha-512 and sha-1): the digest the whole file must
 * have. A file that does not match is not saved under its name: an earlier
 * copy stays as it was, the bytes stay in NAME.part, and the call fails with
 * "checksum mismatch: expected X, got Y". Empty (the default) for none.
 */
/**
 * DownloaderDownLoad:connections:
 *
 * How many connections one file may be fetched over, 1 (the default) to 16;
 * set before downloader_down_load_get_file_information(). More than one only
 * where every piece can be shown to be of one version; else one, silently.
 */
/**
 * DownloaderDownLoad:content-disposition:
 *
 * The Content-Disposition header of the last reply, as the server sent it;
 * empty when it sent none. A host that names the file from it keeps only
 * the name's last path element.
 */

/**
 * DownloaderDownLoad::dl-complete:
 * @self: the object
 *
 * The last chunk is written and the file is closed.
 */
/**
 * DownloaderDownLoad::dl-error:
 * @self: the object
 * @description: what went wrong
 *
 * A description of an error; it always comes with a
 * #DownloaderDownLoad::dl-ecode.
 */
/**
 * DownloaderDownLoad::dl-ecode:
 * @self: the object
 * @code: the error code (4 is a cancel at the host's request)
 *
 * The error code of a failure.
 */
/**
 * DownloaderDownLoad::recieved-bytes:
 * @self: the object
 * @bytes: bytes of the file written so far, after a resume including what
 *   the file already held
 *
 * Sent after every chunk; the figure holds at 2147483647 past it, where
 * #DownloaderDownLoad::progress goes on.
 */
/**
 * DownloaderDownLoad::progress:
 * @self: the object
 * @received: bytes of the file written so far
 * @total: the file's whole size in bytes, 0 when unknown
 *
 * The figures for a progress bar: sent when they changed, at most about ten
 * times a second, and once more when the download ends unless the last one
 * sent carried its final figures already.
 */
/**
 * DownloaderDownLoad::percent:
 * @self: the object
 * @percent: the bytes written as a whole percentage of the file size
 *
 * Sent after every chunk.
 */
/**
 * DownloaderDownLoad::status-change:
 * @self: the object
 * @status: a status text for display
 */
/**
 * DownloaderDownLoad::rate:
 * @self: the object
 * @rate: the current speed as text
 */
/**
 * DownloaderDownLoad::time-left:
 * @self: the object
 * @time: the estimated time left as text
 */
/**
 * DownloaderDownLoad::connection-state:
 * @self: the object
 * @state: one kind of connection the connection test found
 */
/**
 * DownloaderDownLoad::message-box:
 * @self: the object
 * @text: the message
 * @title: the caption; empty for the default one
 * @style: the box's style: buttons (0 OK, 4 Yes and No) plus an icon
 *   (16 error, 48 warning, 64 information)
 *
 * The control shows a modal message box. The first handler that returns a
 * button other than 0 answers it.
 *
 * Returns: the button pressed: 1 OK, 6 Yes, 7 No; 0 leaves the answer to
 *   the next handler, and when none answers the box takes No (which never
 *   deletes a file) or OK
 */
/**
 * DownloaderDownLoad::input-box:
 * @self: the object
 * @prompt: the question
 * @title: the caption
 * @default_answer: the answer offered
 *
 * The control asks for a text. The first handler that returns a text
 * answers it.
 *
 * Returns: (nullable): the text typed, or the empty text for Cancel; %NULL
 *   leaves the answer to the next handler, and when none answers the box
 *   takes @default_answer
 */

/**
 * downloader_down_load_new:
 * @error: return location for a #GError
 *
 * Creates the registered control Downloader.DownLoad with its settings at
 * their defaults. When it cannot be created (not registered, its library
 * does not load) the error is %DOWNLOADER_ERROR_CREATE and its message names
 * the dlreg command that registers it.
 *
 * Returns: (transfer full): the new object, or %NULL when the control
 *   cannot be created
 */
DOWNLOADER_GOBJECT_API DownloaderDownLoad *downloader_down_load_new(GError **error);

/**
 * downloader_down_load_new_from_bag:
 * @path: (type filename): a property bag file, as dlprops writes it
 * @error: return location for a #GError
 *
 * Creates the registered control with the settings saved in @path.
 *
 * Returns: (transfer full): the new object, or %NULL on failure
 */
DOWNLOADER_GOBJECT_API DownloaderDownLoad *downloader_down_load_new_from_bag(const char *path, GError **error);

/**
 * downloader_down_load_load_bag:
 * @self: the object
 * @path: (type filename): a property bag file
 * @error: return location for a #GError
 *
 * Loads the six persisted settings from @path; a key the file lacks takes
 * its default. Each of the six properties is then notified.
 *
 * Returns: %TRUE on success
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_load_bag(DownloaderDownLoad *self, const char *path,
                                                              GError **error);

/**
 * downloader_down_load_save_bag:
 * @self: the object
 * @path: (type filename): the property bag file to write
 * @error: return location for a #GError
 *
 * Saves the six persisted settings to @path, leaving out values equal to
 * their defaults. The file is replaced in one step.
 *
 * Returns: %TRUE on success
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_save_bag(DownloaderDownLoad *self, const char *path,
                                                              GError **error);

/**
 * downloader_down_load_get_file_information:
 * @self: the object
 * @cancellable: (nullable): a #GCancellable, or %NULL
 * @error: return location for a #GError
 *
 * Tests the connection (with #DownloaderDownLoad:online-check) and requests
 * the file's headers. Returns when the work is over, iterating the thread's
 * default main context while it waits; the signals tell the steps, the
 * read-only properties the results. Cancelling @cancellable does what
 * downloader_down_load_cancel() does, and ends a pause: the control sees it
 * at its next test, in a header request once the headers are in.
 *
 * Returns: %TRUE when the server offered the file; %FALSE with @error set
 *   otherwise
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_file_information(DownloaderDownLoad *self,
                                                                          GCancellable *cancellable, GError **error);

/**
 * downloader_down_load_download:
 * @self: the object
 * @cancellable: (nullable): a #GCancellable, or %NULL
 * @error: return location for a #GError
 *
 * Writes the reply of the last header request to
 * #DownloaderDownLoad:save-location. Returns when the download is over,
 * iterating the thread's default main context while it waits.
 *
 * Returns: %TRUE when the whole file is written; %FALSE with @error set
 *   otherwise
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_download(DownloaderDownLoad *self, GCancellable *cancellable,
                                                              GError **error);

/**
 * downloader_down_load_dl_resume:
 * @self: the object
 * @cancellable: (nullable): a #GCancellable, or %NULL
 * @error: return location for a #GError
 *
 * Continues a partly written file with a range request. Returns when the
 * download is over.
 *
 * Returns: %TRUE when the whole file is written; %FALSE with @error set
 *   otherwise
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_dl_resume(DownloaderDownLoad *self, GCancellable *cancellable,
                                                               GError **error);

/**
 * downloader_down_load_get_file_information_async:
 * @self: the object
 * @cancellable: (nullable): a #GCancellable, or %NULL
 * @callback: (scope async): called when the work is over
 * @user_data: (closure): data for @callback
 *
 * Starts downloader_down_load_get_file_information() and returns at once.
 * The control runs on a thread of its own; the signals and @callback come
 * in the thread-default main context of the caller, whose loop must run.
 * Cancelling @cancellable cancels the control's work at once.
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_get_file_information_async(DownloaderDownLoad *self,
                                                                            GCancellable *cancellable,
                                                                            GAsyncReadyCallback callback,
                                                                            gpointer user_data);
/**
 * downloader_down_load_get_file_information_finish:
 * @self: the object
 * @result: the #GAsyncResult given to the callback
 * @error: return location for a #GError
 *
 * Returns: %TRUE when the server offered the file; %FALSE with @error set
 *   otherwise
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_file_information_finish(DownloaderDownLoad *self,
                                                                                 GAsyncResult *result,
                                                                                 GError **error);

/**
 * downloader_down_load_download_async:
 * @self: the object
 * @cancellable: (nullable): a #GCancellable, or %NULL
 * @callback: (scope async): called when the download is over
 * @user_data: (closure): data for @callback
 *
 * Starts downloader_down_load_download() and returns at once, as
 * downloader_down_load_get_file_information_async() does.
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_download_async(DownloaderDownLoad *self, GCancellable *cancellable,
                                                                GAsyncReadyCallback callback, gpointer user_data);
/**
 * downloader_down_load_download_finish:
 * @self: the object
 * @result: the #GAsyncResult given to the callback
 * @error: return location for a #GError
 *
 * Returns: %TRUE when the whole file is written; %FALSE with @error set
 *   otherwise
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_download_finish(DownloaderDownLoad *self, GAsyncResult *result,
                                                                     GError **error);

/**
 * downloader_down_load_dl_resume_async:
 * @self: the object
 * @cancellable: (nullable): a #GCancellable, or %NULL
 * @callback: (scope async): called when the download is over
 * @user_data: (closure): data for @callback
 *
 * Starts downloader_down_load_dl_resume() and returns at once, as
 * downloader_down_load_get_file_information_async() does.
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_dl_resume_async(DownloaderDownLoad *self, GCancellable *cancellable,
                                                                 GAsyncReadyCallback callback, gpointer user_data);
/**
 * downloader_down_load_dl_resume_finish:
 * @self: the object
 * @result: the #GAsyncResult given to the callback
 * @error: return location for a #GError
 *
 * Returns: %TRUE when the whole file is written; %FALSE with @error set
 *   otherwise
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_dl_resume_finish(DownloaderDownLoad *self, GAsyncResult *result,
                                                                      GError **error);

/**
 * downloader_down_load_cancel:
 * @self: the object
 *
 * Asks the running long method to stop; it sees the request at its next
 * test and reports error code 4. A request made while no long method runs
 * holds: the next downloader_down_load_download() or
 * downloader_down_load_dl_resume() returns at once, without events, with
 * %G_IO_ERROR_CANCELLED, until downloader_down_load_get_file_information()
 * clears it.
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_cancel(DownloaderDownLoad *self);

/**
 * downloader_down_load_pause:
 * @self: the object
 * @pause: %TRUE to pause, %FALSE to go on
 *
 * Sets or clears the pause request.
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_pause(DownloaderDownLoad *self, gboolean pause);

/**
 * downloader_down_load_get_url:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:url
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_url(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_url:
 * @self: the object
 * @url: the address
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_url(DownloaderDownLoad *self, const char *url);
/**
 * downloader_down_load_get_chunk:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:chunk
 */
DOWNLOADER_GOBJECT_API gint downloader_down_load_get_chunk(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_chunk:
 * @self: the object
 * @chunk: bytes per read
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_chunk(DownloaderDownLoad *self, gint chunk);
/**
 * downloader_down_load_get_save_location:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:save-location
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_save_location(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_save_location:
 * @self: the object
 * @location: the path to write
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_save_location(DownloaderDownLoad *self, const char *location);
/**
 * downloader_down_load_get_keep_type:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:keep-type
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_keep_type(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_keep_type:
 * @self: the object
 * @keep: whether to keep the address's extension
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_keep_type(DownloaderDownLoad *self, gboolean keep);
/**
 * downloader_down_load_get_online_check:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:online-check
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_online_check(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_online_check:
 * @self: the object
 * @check: whether to test the connection first
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_online_check(DownloaderDownLoad *self, gboolean check);
/**
 * downloader_down_load_get_prompt_overwrite:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:prompt-overwrite
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_prompt_overwrite(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_prompt_overwrite:
 * @self: the object
 * @prompt: whether to ask before replacing a file
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_prompt_overwrite(DownloaderDownLoad *self, gboolean prompt);
/**
 * downloader_down_load_get_rollback:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:rollback
 */
DOWNLOADER_GOBJECT_API gint downloader_down_load_get_rollback(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_rollback:
 * @self: the object
 * @rollback: the number to store
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_rollback(DownloaderDownLoad *self, gint rollback);
/**
 * downloader_down_load_get_in_dl:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:in-dl
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_in_dl(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_a_resume:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:a-resume
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_a_resume(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_c_pause:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:c-pause
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_c_pause(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_c_cancel:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:c-cancel
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_c_cancel(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_resume_supported:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:resume-supported
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_resume_supported(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_connected:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:connected
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_connected(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_file_exists:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:file-exists
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_file_exists(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_file_size:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:file-size
 */
DOWNLOADER_GOBJECT_API gint64 downloader_down_load_get_file_size(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_bytes_received:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:bytes-received
 */
DOWNLOADER_GOBJECT_API gint64 downloader_down_load_get_bytes_received(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_error_kind:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:error-kind
 */
DOWNLOADER_GOBJECT_API gint downloader_down_load_get_error_kind(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_error_cause:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:error-cause
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_error_cause(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_header_timeout:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:header-timeout
 */
DOWNLOADER_GOBJECT_API gint downloader_down_load_get_header_timeout(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_header_timeout:
 * @self: the object
 * @seconds: seconds to wait for the headers, 0 for the default
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_header_timeout(DownloaderDownLoad *self, gint seconds);
/**
 * downloader_down_load_get_stall_timeout:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:stall-timeout
 */
DOWNLOADER_GOBJECT_API gint downloader_down_load_get_stall_timeout(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_stall_timeout:
 * @self: the object
 * @seconds: seconds to wait for the next byte, 0 for the default
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_stall_timeout(DownloaderDownLoad *self, gint seconds);
/**
 * downloader_down_load_get_ca_file:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:ca-file
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_ca_file(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_ca_file:
 * @self: the object
 * @path: the file of certificate authorities, empty for the default
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_ca_file(DownloaderDownLoad *self, const char *path);
/**
 * downloader_down_load_get_request_headers:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:request-headers
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_request_headers(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_request_headers:
 * @self: the object
 * @lines: the header lines, separated by CR LF
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_request_headers(DownloaderDownLoad *self, const char *lines);
/**
 * downloader_down_load_get_user_agent:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:user-agent
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_user_agent(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_user_agent:
 * @self: the object
 * @agent: the User-Agent to send, empty for the library's
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_user_agent(DownloaderDownLoad *self, const char *agent);
/**
 * downloader_down_load_get_referrer:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:referrer
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_referrer(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_referrer:
 * @self: the object
 * @address: the Referer to send, empty for none
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_referrer(DownloaderDownLoad *self, const char *address);
/**
 * downloader_down_load_get_cookie_file:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:cookie-file
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_cookie_file(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_cookie_file:
 * @self: the object
 * @path: the Netscape cookie file, empty for none
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_cookie_file(DownloaderDownLoad *self, const char *path);
/**
 * downloader_down_load_get_cookies:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:cookies
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_cookies(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_cookies:
 * @self: the object
 * @cookies: "name=value; name2=value2", empty for none
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_cookies(DownloaderDownLoad *self, const char *cookies);
/**
 * downloader_down_load_get_rate_limit:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:rate-limit
 */
DOWNLOADER_GOBJECT_API gint64 downloader_down_load_get_rate_limit(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_rate_limit:
 * @self: the object
 * @bytes_per_second: the most bytes a second, 0 for no limit
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_rate_limit(DownloaderDownLoad *self, gint64 bytes_per_second);
/**
 * downloader_down_load_get_status_code:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:status-code
 */
DOWNLOADER_GOBJECT_API gint downloader_down_load_get_status_code(DownloaderDownLoad *self);
/**
 * downloader_down_load_get_user_name:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:user-name
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_user_name(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_user_name:
 * @self: the object
 * @name: the user name, empty for none
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_user_name(DownloaderDownLoad *self, const char *name);
/**
 * downloader_down_load_set_password:
 * @self: the object
 * @password: the password, empty for none
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_password(DownloaderDownLoad *self, const char *password);
/**
 * downloader_down_load_get_netrc:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:netrc
 */
DOWNLOADER_GOBJECT_API gboolean downloader_down_load_get_netrc(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_netrc:
 * @self: the object
 * @read: whether the sign-in comes from ~/.netrc
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_netrc(DownloaderDownLoad *self, gboolean read);
/**
 * downloader_down_load_get_checksum:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:checksum
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_checksum(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_checksum:
 * @self: the object
 * @checksum: "sha-256=HEX", empty for none
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_checksum(DownloaderDownLoad *self, const char *checksum);
/**
 * downloader_down_load_get_connections:
 * @self: the object
 *
 * Returns: the #DownloaderDownLoad:connections
 */
DOWNLOADER_GOBJECT_API gint downloader_down_load_get_connections(DownloaderDownLoad *self);
/**
 * downloader_down_load_set_connections:
 * @self: the object
 * @count: connections from 1 to 16
 */
DOWNLOADER_GOBJECT_API void downloader_down_load_set_connections(DownloaderDownLoad *self, gint count);
/**
 * downloader_down_load_get_content_disposition:
 * @self: the object
 *
 * Returns: (transfer full): the #DownloaderDownLoad:content-disposition
 */
DOWNLOADER_GOBJECT_API char *downloader_down_load_get_content_disposition(DownloaderDownLoad *self);

G_END_DECLS

/* clang-format on */
