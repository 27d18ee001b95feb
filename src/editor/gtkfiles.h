// The few calls of GTK's file chooser that the file dialog needs beyond the
// toolkit, declared here as GTK 3 publishes them: the build has the toolkit's
// development files but not GTK's, and these have kept their form through
// all of GTK 3.
#pragma once

extern "C" {

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkFileChooser GtkFileChooser;
typedef struct _GtkFileFilter GtkFileFilter;
typedef struct _GSList GSList;
struct _GSList
{
    void* data;
    GSList* next;
};

enum GtkFileFilterFlags
{
    GTK_FILE_FILTER_FILENAME = 1 << 0,
    GTK_FILE_FILTER_URI = 1 << 1,
    GTK_FILE_FILTER_DISPLAY_NAME = 1 << 2,
    GTK_FILE_FILTER_MIME_TYPE = 1 << 3,
};

struct GtkFileFilterInfo
{
    GtkFileFilterFlags contains;
    const char* filename;
    const char* uri;
    const char* display_name;
    const char* mime_type;
};

typedef int (*GtkFileFilterFunc)(const GtkFileFilterInfo* info, void* data);
typedef void (*GDestroyNotify)(void* data);

char* gtk_file_chooser_get_filename(GtkFileChooser* chooser);
GSList* gtk_file_chooser_list_filters(GtkFileChooser* chooser);
void gtk_file_filter_add_custom(GtkFileFilter* filter, GtkFileFilterFlags needed,
                                GtkFileFilterFunc func, void* data, GDestroyNotify notify);
int gtk_file_filter_filter(GtkFileFilter* filter, const GtkFileFilterInfo* info);
void g_free(void* mem);
void g_slist_free(GSList* list);

}  // extern "C"
