/* Compiled, never run: the public header is plain C, and its functions can
 * be called the way a C host calls them. */
#include <downloader-gobject.h>

static void on_percent(DownloaderDownLoad *dl, gint percent, gpointer data)
{
    (void)dl;
    *(gint *)data = percent;
}

int dl_c_header_check(void);
int dl_c_header_check(void)
{
    GError *error = NULL;
    gint percent = 0;
    DownloaderDownLoad *dl = downloader_down_load_new(&error);
    if (!dl) {
        gboolean bag = g_error_matches(error, DOWNLOADER_ERROR, DOWNLOADER_ERROR_BAG_FILE);
        g_error_free(error);
        return bag ? 2 : 1;
    }
    g_signal_connect(dl, "percent", G_CALLBACK(on_percent), &percent);
    downloader_down_load_set_chunk(dl, 4096);
    char *url = downloader_down_load_get_url(dl);
    g_free(url);
    downloader_down_load_pause(dl, FALSE);
    downloader_down_load_set_user_agent(dl, "c-host/1.0");
    downloader_down_load_set_rate_limit(dl, G_GINT64_CONSTANT(1) << 20);
    percent += downloader_down_load_get_status_code(dl);
    const gboolean ours = DOWNLOADER_IS_DOWN_LOAD(dl);
    g_object_unref(dl);
    return ours ? percent : 3;
}
