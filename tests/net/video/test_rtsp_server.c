/* A small RTSP server for the receiver tests, on GStreamer's RTSP server
 * library. Serves one launch line at /test on 127.0.0.1 and prints
 * "PORT <n>" once it listens.
 *   test_rtsp_server <port or 0> "<launch line>" [basic|digest user password]
 */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>
#include <string.h>

/* Serves one launch line over RTSP until the process is killed, since nothing quits the main loop.
   Server, media factory and optional credentials are set up first, then the factory is mounted,
   and only then does the server attach and report its port. gst_init runs before the argument
   count is checked because it removes GStreamer's own options from argv. */
int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 3 && argc != 6) {
        fprintf(stderr, "usage: %s port launch [basic|digest user password]\n", argv[0]);
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, argv[1]);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, argv[2]);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    if (argc == 6) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        /* The token gives a logged-in client the role "user". The permissions added to the factory
           below must name the same role, or a correct password would still not open the stream. */
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", NULL);
        if (strcmp(argv[3], "digest") == 0) {
            gst_rtsp_auth_add_digest(auth, argv[4], argv[5], token);
            /* A GstRTSPAuth offers only Basic by default, so Digest has to be selected. Any word
               other than "digest" ends up in the Basic branch. */
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        } else {
            gchar* basic = gst_rtsp_auth_make_basic(argv[4], argv[5]);
            gst_rtsp_auth_add_basic(auth, basic, token);
            g_free(basic);
        }
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, NULL);
    }
    /* Takes over the factory reference, which is why only mounts is released afterwards. */
    gst_rtsp_mount_points_add_factory(mounts, "/test", factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "cannot listen\n");
        return 1;
    }
    /* With port 0 the system picks the port, so the number is known only after attaching. */
    printf("PORT %d\n", gst_rtsp_server_get_bound_port(server));
    /* Output to a file or pipe is block buffered and the loop below doesn't return, so without the
       flush a waiting reader would not see the port. */
    fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}
