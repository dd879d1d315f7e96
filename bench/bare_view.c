// The baseline of bench/startup: the least a window like the program's can
// do. GTK 3, one WebKitGTK view of 360 by 568 pixels with hardware
// acceleration off (as the program's own view), and a page of a few bytes
// from a custom scheme. At DOMContentLoaded the page posts its navigation
// start (performance.timeOrigin) and Date.now(), both milliseconds since the
// epoch; the window writes them to standard output as one line,
// "<navigation start> <DOMContentLoaded>", and keeps running until killed.

#include <stdio.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body><p>bare</p>"
    "<script>document.addEventListener('DOMContentLoaded', () =>"
    " webkit.messageHandlers.bench.postMessage([performance.timeOrigin, Date.now()]));</script>"
    "</body></html>";

static void on_request(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* times, WebKitScriptMessageReply* reply,
                           gpointer unused) {
  (void)manager, (void)reply, (void)unused;
  JSCValue* navigation = jsc_value_object_get_property_at_index(times, 0);
  JSCValue* loaded = jsc_value_object_get_property_at_index(times, 1);
  printf("%.3f %.3f\n", jsc_value_to_double(navigation), jsc_value_to_double(loaded));
  fflush(stdout);
  g_object_unref(navigation);
  g_object_unref(loaded);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(view), 360, 568);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "bare://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
