/* kavo_plugin_abi.h: the binary interface between the host and a plug-in
 * library, interface version 13.
 *
 * Plain C, x86-64 System V: 8-byte pointers, one-byte bool, little-endian,
 * natural alignment. Every record is zero-filled by whoever builds it; a null
 * function slot means "not offered" and must be tested before the call. No
 * exception may cross this boundary in either direction.
 *
 * Decisions taken once for host and SDK:
 *  - the shutdown record is 1080 bytes (the SDK reads nothing past 0xb0);
 *  - kavo_plugin_version returns int32_t (the same register either way);
 *  - add_entity writes the new entity's uuid through an out pointer rather
 *    than returning a 16-byte record, which x86-64 System V would return in
 *    registers and other ABIs through a hidden pointer;
 *  - slots whose functions this host does not offer keep a generic pointer
 *    type (KavoPluginFn) and stay null;
 *  - the link functions take and give the host's widths (int32_t ports,
 *    counts and modes).
 * Every offset and size is checked below with static assertions.
 *
 * Index of this file (search for "[SECTION]" to go from one to the next):
 *   [SECTION] Images, rays, camera views (global function table)
 *   [SECTION] Callbacks shared by the per-call records
 *   [SECTION] Images
 *   [SECTION] Drawing
 *   [SECTION] Neural networks
 *   [SECTION] Links
 *   [SECTION] Input, view and viewer camera
 *   [SECTION] Scene parameters
 *   [SECTION] Per-call records (built by the host on its stack for one call)
 *   [SECTION] Registration
 *   [SECTION] Global function table
 *   [SECTION] Layout checks
 */
#ifndef KAVO_PLUGIN_ABI_H
#define KAVO_PLUGIN_ABI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
/* In C++ static_assert is a keyword, so no include is needed. Both branches take the same
   condition and text, which lets the layout checks at the end be written once and hold for C and
   C++ includers alike. A check that fails stops the compile of the includer, and a check that
   passes leaves nothing behind at run time. */
#define KAVO_PLUGIN_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
/* Plain C spells the keyword _Static_assert. The lower-case form would have to come from assert.h,
   which is not included above. The text must be a string literal, and the check macros below build
   one from the names they are given. */
#define KAVO_PLUGIN_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Host and library are compiled apart, so a change that moves a slot cannot be seen in the records
   at run time. A library built against other offsets would simply call the neighbouring function.
   This number is what tells the two layouts apart; it has to fit the int32_t that the version
   export returns. */
#define KAVO_PLUGIN_INTERFACE_VERSION 13

/* Names of the two exports every plug-in library provides. */
#define KAVO_PLUGIN_VERSION_EXPORT "kavo_plugin_version"
/* The two names are plain text for a lookup at run time, so a library must define its exports with
   C linkage: a mangled C++ name would not match. The address that is found has to be cast to
   KavoPluginVersionFn or KavoPluginRegisterFn, and neither compiler nor loader checks that the
   cast is right. */
#define KAVO_PLUGIN_REGISTER_EXPORT "kavo_plugin_register"

typedef void (*KavoPluginFn)(void);
/* Turns the name of a GL function into its address, the shape that GL loader libraries ask for.
   The records do not hold this function itself: their gl_loader slot is a getter that returns it.
   A plug-in therefore tests the slot, calls it once, and passes the result on to its loader. */
typedef void* (*KavoGlLoaderFn)(const char* name);

/* ------------------------------------------------------------------ */
/* [SECTION] Images, rays, camera views (global function table) */

/* An image in memory the plug-in owns; the first 72 bytes of a host frame. */
typedef struct KavoPluginImage_s {
    /* Width and height are unsigned here but int32_t in KavoImage_s, so moving sizes between the
       two records, or comparing them, needs a cast and a range check in one direction. */
    uint32_t width;
    uint32_t height;
    /* The two 4-byte sizes before it add up to 8, so this 64-bit field is aligned without a pad. */
    uint64_t timestamp;
    /* This numbering is not that of the KAVO_IMAGE constants: 0 means rgb here but RGBA there. A
       format must be translated, not copied, when a frame is passed on to plugin_upload_image_ex. */
    int32_t pixel_format; /* 0 rgb .. 15 uyyvyy */
    /* The number in a pad's name is its offset in hex: 0x14 is 20, just behind pixel_format at 16.
       Four bytes bring planes to 24, a multiple of 8. Because the gap is a member, an initializer
       of zeros covers it, which C does not promise for padding the compiler adds by itself. */
    uint8_t pad_14[4];
    /* These are pointers, so copying the struct copies three addresses and no pixels. In a
       zero-filled record the planes that a format does not use stay null, with zero in the two
       arrays below. */
    uint8_t* planes[3];
    int32_t plane_sizes[3];   /* bytes */
    /* Row r of plane n starts at planes[n] + r * plane_strides[n]. A stride may be longer than the
       pixels in it: 638 pixels of 3 bytes are 1914 bytes, and a stride of 1920 leaves 6 unused
       bytes at the end of each row. KavoImage_s has no stride, so such rows must be packed before
       an upload. */
    int32_t plane_strides[3]; /* bytes per row */
} KavoPluginImage_s;

/* Six floats without a gap, 24 bytes: origin at 0 and direction at 12. The ray functions of the
   global table fill one through an out pointer, so the caller supplies the memory. */
typedef struct KavoPluginRay_s {
    float origin[3];
    float direction[3];
} KavoPluginRay_s;

/* Goes by value, as argument and as result, while the larger vectors go by pointer. Its two floats
   form one 8-byte unit that x86-64 System V carries in a single SSE register. A declaration with
   float[2] or with two separate floats would compile on the other side, but would look for the
   values in the wrong place. */
typedef struct KavoPluginVec2_s {
    float x, y;
} KavoPluginVec2_s;

/* Same 12 bytes as the float[3] arrays in the per-call records; the global table uses this struct
   and passes it by pointer. With an alignment of 4 an array of them has no gaps. */
typedef struct KavoPluginVec3_s {
    float x, y, z;
} KavoPluginVec3_s;

/* Row r of column c is at m[c * 4 + r], so the fourth column starts at m[12]. The per-call records
   also pass bare float[16] arrays, which have the same 64 bytes. */
typedef struct KavoPluginMat4_s {
    float m[16]; /* column-major */
} KavoPluginMat4_s;

/* A camera of a rig as the sampler and the ray functions read it: lens
 * coefficients, principal point offset, position, rotation quaternion,
 * maximum angle, then the rig's global position and rotation. */
typedef struct KavoPluginCameraView_s {
    /* Every member is a float or an array of floats, 22 in all, so the record packs to 88 bytes
       with no pad. These five end at byte 20, where offset begins. */
    float k[5];
    float offset[2];
    float position[3];
    /* A quaternion of four floats. The rotation slots of the per-call records take three Euler
       angles instead, in degrees or in radians depending on the slot, so a value cannot be moved
       from one to the other without a conversion. */
    float rotation[4];
    float max_theta;
    /* This pair belongs to the whole rig, the position and rotation above to the one camera.
       set_camera_view takes the entire record, so to change one field, read the current view with
       get_camera_view, alter it and pass it back. A fresh zero-filled record would hand over zeros
       for all the other fields, among them quaternions of length zero. */
    float global_position[3];
    float global_rotation[4];
} KavoPluginCameraView_s;

/* The crop of a stream: left, right, top and bottom as fractions of the
 * image width or height, then the circular-mask threshold. */
typedef struct KavoPluginImageCrop_s {
    /* A fraction, not a count of pixels: 0.1 on an image 1920 wide stands for 192 pixels. The same
       record therefore keeps its meaning when the stream changes its resolution. */
    float left;
    float right;
    float up;
    float down;
    float circular;
} KavoPluginImageCrop_s;

/* The metadata of the last picture a stream's image transfer uploaded: up to
 * 200 bytes of the sender's user data and the picture's 64-bit value (its
 * receive time in nanoseconds). */
typedef struct KavoCameraMetadata_s {
    /* Just the first byte_count bytes of the array carry data. The type is signed, so check the
       value against 0 and 200 before it becomes a length for memcpy, where a negative number would
       turn into a huge one. */
    int32_t byte_count; /* 0 to 200 */
    uint8_t bytes[200];
    /* The number in this name is decimal, unlike the hex names of the other pads: 4 bytes of count
       and 200 of data end at 204. Four more reach 208, the multiple of 8 that value needs. */
    uint8_t pad_204[4];
    uint64_t value;
} KavoCameraMetadata_s;

/* One window input event, as the window collected it in the last frame:
 * kind (1 key: key code at 8, action at 12, 1 pressed and 0 released),
 * then a payload that depends on the kind. */
typedef struct KavoWindowEvent_s {
    /* Tells which reading of payload applies, so test it before touching the bytes. A loop over
       the events should skip a kind it does not know. */
    uint32_t kind;
    uint8_t reserved[4];
    /* Starts at byte 8 of the record, and the offsets given for the key event count from the start
       of the record: the key code is payload[0] to payload[3], the action payload[4] to
       payload[7]. The array has byte alignment by type, so memcpy the values into an int32_t
       instead of casting the pointer. */
    uint8_t payload[16];
} KavoWindowEvent_s;

/* Key modifier flags of key_down, key_pressed and pressed_keys. */
enum { KavoKeyModCtrl = 1, KavoKeyModShift = 2, KavoKeyModAlt = 4, KavoKeyModSuper = 8 };

/* One entry of the list that com_channel_wait_message takes: a channel and the size its messages
   must have. It fits messages that are one fixed struct. Where lengths vary,
   com_channel_wait_message_var takes bare ids and reports the length instead. */
typedef struct KavoPluginComChannelRequest_s {
    const char* id;
    uint32_t expected_size;
    uint8_t pad_c[4];
} KavoPluginComChannelRequest_s;

/* Where a received com channel message came from, filled by
 * com_channel_wait_message_origin: `flags` holds KavoComChannelFromPeer when
 * the link's established peer sent it and KavoComChannelEncrypted when it
 * came through an encrypted link (0: neither, any sender of a plain link);
 * `sender` the sender's address and port as the link saw them
 * ("127.0.0.1:47000", NUL-terminated, "" when unknown). */
enum { KavoComChannelFromPeer = 1, KavoComChannelEncrypted = 2 };
/* The flags are bits that can be set together: a message from the peer over an encrypted link
   carries 3. Test with & and not with ==, or that case is missed. The text is an array inside the
   record, so it stays readable for as long as the caller keeps the record. */
typedef struct KavoComChannelOrigin_s {
    uint32_t flags;
    char sender[60];
} KavoComChannelOrigin_s;

/* ------------------------------------------------------------------ */
/* [SECTION] Callbacks shared by the per-call records */

typedef struct KavoImageCallbackData_s {
    /* Carries the pointer that was given at registration, which is how one callback function can
       serve several selectors or instances. What it points to has to outlive the call that
       registered it. */
    void* user_data;
    KavoPluginImage_s image;
} KavoImageCallbackData_s;

/* The record arrives through a const pointer and contains the image header by value, with plane
   pointers in it. A callback that wants the pixels later must copy the pixels themselves; copying
   the record is not enough. */
typedef void (*KavoImageCallbackFn)(const KavoImageCallbackData_s* data);
/* Gets nothing but the user pointer, no params record. If it has to reach the host, what remains
   is the global function table, since a params record from an earlier call lived on the host's
   stack and is gone. */
typedef void (*KavoShutdownCallbackFn)(void* user_data);

/* Filled by query_data beside the data pointer, so a reader can judge how old the block is by time
   and by frames. A publisher that has stopped shows up as a frame count that keeps growing. */
typedef struct KavoQueryDataInfo_s {
    uint64_t publish_time_ns;
    int32_t frames_since_publish;
    uint8_t pad_c[4];
} KavoQueryDataInfo_s;

/* Results of query_data. */
#define KAVO_QUERY_DATA_OK 0
/* The result is a code with 0 for success, the reverse of the slots that return bool. A bare if
   around query_data is entered on failure. */
#define KAVO_QUERY_DATA_NOT_FOUND 1
/* The block under that name has another size than the caller expects: 16 bytes published and 24
   asked for, say. Publisher and reader are compiled apart, so a struct changed on one side is
   caught here, provided its size changed too. Two layouts of equal size pass unnoticed. */
#define KAVO_QUERY_DATA_WRONG_SIZE 2
#define KAVO_QUERY_DATA_BAD_ARGUMENT 3

/* ------------------------------------------------------------------ */
/* [SECTION] Images */

/* Pixels the plug-in hands to the host (tightly packed rows, top first). */
typedef struct KavoImage_s {
    /* Signed sizes and one pointer without a stride: unlike KavoPluginImage_s, this record
       describes packed pixels in a single block. */
    int32_t width;
    int32_t height;
    const uint8_t* data;
    /* With packed rows this is width * height * bytes per pixel. For 640 x 480 that is 1228800 in
       RGBA or BGRA and 921600 in RGB. Compute it for the format that is really passed:
       plugin_upload_image has no parameter for the format, while plugin_upload_image_ex takes one
       in its options. */
    int32_t size; /* bytes */
    uint8_t pad_14[4];
} KavoImage_s;

/* Upload formats: 0 RGBA, 1 BGRA (4 bytes per pixel), 2 RGB (3 bytes). */
#define KAVO_IMAGE_RGBA 0
#define KAVO_IMAGE_BGRA 1
/* Three bytes per pixel and no filler, so rows need not start at a multiple of 4: a row of 5
   pixels is 15 bytes and the next one starts right behind it. */
#define KAVO_IMAGE_RGB 2
/* A zero-filled record asks for RGBA, because that constant is 0. The format and the 76 reserved
   bytes make 80; a field added later has to be carved out of reserved so that the size stays the
   same. */
typedef struct KavoImageUploadOptions_s {
    int32_t pixel_format;
    uint8_t reserved[76]; /* zero */
} KavoImageUploadOptions_s;

/* ------------------------------------------------------------------ */
/* [SECTION] Drawing */

/* Code points first..last (inclusive); a list ends with a pair holding a zero. */
typedef struct KavoGlyphRange_s {
    /* Both ends count, so {32, 126} covers 95 code points. A list for that alone is {32, 126}, {0,
       0}. Since a zero ends the list, no range can include code point 0, and a list without the
       closing pair would be read past its end. */
    int32_t first;
    int32_t last;
} KavoGlyphRange_s;

/* ------------------------------------------------------------------ */
/* [SECTION] Neural networks */

typedef struct KavoPluginNeuralNetworkInput_s {
    /* The name is a pointer into host text, but the uuid is stored in place as 16 raw bytes.
       Together they make 24 bytes with no gap. */
    const char* input_name;
    uint8_t video_stream_uuid[16];
} KavoPluginNeuralNetworkInput_s;

/* Texts point into the project settings: valid during the update call. */
typedef struct KavoPluginNeuralNetwork_s {
    /* Raw bytes, not the 36-character text of the entity descriptor. This is the handle that
       add_neural_network writes and the other network functions take, so compare it with memcmp
       over 16 bytes. */
    uint8_t uuid[16];
    const char* network_path;
    bool manually_trigger;
    uint8_t pad_19[7];
    /* Room for eight inputs of 24 bytes each, from byte 32 to byte 224. Loop up to input_count and
       no further: the entries behind it have no input name to read. */
    KavoPluginNeuralNetworkInput_s inputs[8];
    uint16_t input_count;
    /* The count ends at 226, which is 0xe2. Alignment alone would ask for 6 bytes, up to 232; the
       other 16 are part of the agreed record. Dropping them would change the step from one network
       to the next in the list below, and every entry after the first would be read from the wrong
       place. */
    uint8_t pad_e2[22];
} KavoPluginNeuralNetwork_s;

/* The caller provides this record, close to 8 KB: 32 * 248 is 7936 bytes before the count. Read no
   more than count entries. The texts in them are pointers into the project settings, so a copy of
   the list does not keep the texts alive past the update call. */
typedef struct KavoPluginNeuralNetworkList_s {
    KavoPluginNeuralNetwork_s networks[32];
    int32_t count;
} KavoPluginNeuralNetworkList_s;

/* An output tensor as the inference service last wrote it. */
typedef struct KavoPluginTensor_s {
    /* The caller owns this record, but name and data lead out of it into memory it does not own. */
    const char* name;
    uint32_t data_type; /* 0 float */
    int32_t dimension_count;
    /* Just the first dimension_count entries count. For {1, 3, 224, 224} that is four, and their
       product is 150528 elements; as 4-byte floats the tensor is 602112 bytes, which should agree
       with size. Multiply in 64 bits, since four int32_t factors can overflow an int. */
    int32_t dimensions[8];
    uint32_t layout; /* 0 linear */
    uint8_t pad_34[4];
    /* Untyped on purpose of data_type and layout: check both for 0 before reading this as a plain
       array of float. Other values mean the bytes are something else, even when size happens to
       fit. */
    const void* data;
    uint64_t size; /* bytes */
    uint8_t pad_48[8];
    /* Of the same type as the number that trigger_neural_network writes through out_run. Comparing
       the two shows whether the tensor stems from the run that was asked for or still from an
       earlier one. */
    int32_t run;
    uint8_t pad_54[4];
} KavoPluginTensor_s;

/* Results of the neural network functions. */
#define KAVO_NN_OK 0
/* The codes from here on are failures, each with its own number, so keep the returned value for
   the log instead of reducing it to a bool. */
#define KAVO_NN_NO_OUTPUT_RECORD 1
#define KAVO_NN_TENSOR_NOT_USABLE 2
#define KAVO_NN_NOT_AVAILABLE 3
#define KAVO_NN_NO_UUID 4
#define KAVO_NN_NO_PATH 5
#define KAVO_NN_NO_NAME 6
#define KAVO_NN_NO_STREAM 7
#define KAVO_NN_NO_OUTPUT 8
#define KAVO_NN_NOT_FOUND 9
/* The numbers have a gap: 10 and 11 have no name. A table of texts indexed by the result needs 13
   entries, two of them for values without a constant, and a default for anything larger. */
#define KAVO_NN_NO_LIST 12

/* ------------------------------------------------------------------ */
/* [SECTION] Links */

/* Result of the link functions; 0 is success. */
typedef int32_t KavoLinkError;
/* Just names for the values. The slots return the int32_t typedef above, so the width at the
   boundary is four bytes whatever type a compiler picks for the enum. In C++ an enumerator
   compares with a result directly, but storing a result in this enum needs a cast. */
enum KavoLinkErrorCode {
    KavoLinkErrorOk = 0,
    KavoLinkErrorUnknown = 1,
    KavoLinkErrorInvalidEntityId = 2,
    KavoLinkErrorInvalidLinkIndex = 3,
    KavoLinkErrorNoLinksConfigured = 4,
    /* Ports travel as int32_t, so a value such as 70000 arrives whole and can be refused with this
       code. In a 16-bit parameter it would have been cut to 4464 and taken for a port. */
    KavoLinkErrorPortOutOfRange = 5,
    KavoLinkErrorInvalidIpAddress = 6,
    /* Belongs to the getters that copy a text into the caller's buffer. A dotted IPv4 address has
       at most 15 characters, so 16 bytes hold it with its NUL; key paths and server names need far
       more. */
    KavoLinkErrorInsufficientBufferSize = 7,
    KavoLinkErrorArgumentIsNull = 8,
    KavoLinkErrorInvalidLinkMode = 9,
    /* For the key_index argument of link_encryption_allowed_public_key. A wrong link index has its
       own code, 3, so the result tells which of the two indices was out of range. */
    KavoLinkErrorInvalidPublicKeyIndex = 10,
    KavoLinkErrorInvalidPublicKey = 11,
    KavoLinkErrorInvalidType = 12,
    KavoLinkErrorInvalidLinkUuid = 13,
    KavoLinkErrorNoTrafficOnLink = 14,
    /* As the largest int32_t it makes the enum's underlying type at least 32 bits wide. Leave it
       out of a table of texts, and do not use it as a count of the codes. */
    KavoLinkErrorMaxEnum = 2147483647 /* end marker; never returned */
};

/* Peer-to-peer state of a link: code 0 (inactive) to 5 (established), then
 * two NUL-terminated texts of 64 bytes (addresses, or a message for code 1). */
typedef struct KavoLinkP2PStatus_s {
    /* Read this before the texts: it decides whether they hold addresses or, for code 1, a
       message. With the NUL counted, each text has room for 63 characters. */
    uint32_t state;
    char first_text[64];
    char second_text[64];
} KavoLinkP2PStatus_s;

/* Head of one statistics request; the caller chains them through next. */
#define KAVO_LINK_STATS_LINK 0
#define KAVO_LINK_STATS_INTERFACE 1
/* A tagged list built by the caller. Each record starts with this head as its first member, so the
   address of the head is the address of the record, and type tells the host which record lies
   behind it. To ask for both kinds, set head.next of a KavoLinkStatsLink_s to the head of a
   KavoLinkStatsInterface_s whose type is 1, and pass the first head. */
typedef struct KavoLinkStats_s {
    uint32_t type;
    uint8_t pad_4[4];
    /* Null ends the chain, so a zero-filled record is already a valid last element. A leftover
       value here would be followed like any other pointer. */
    struct KavoLinkStats_s* next;
} KavoLinkStats_s;

/* Type 0: the datagrams the link received since the last call (24 bytes
 * each). The buffer belongs to the host; it stays valid until the instance's
 * next call of link_stats_interface or its end. */
typedef struct KavoLinkStatsLink_s {
    KavoLinkStats_s head;
    int32_t length;
    int32_t capacity;
    /* Typed void*, so step through it in bytes: with items of 24 bytes, item 3 starts at byte 72.
       The memory is the host's, so it must not be freed, and what is needed beyond the next call
       has to be copied out. */
    void* entries;
} KavoLinkStatsLink_s;

/* One of the last 64 frames received from the link (oldest first). */
typedef struct KavoLinkStatsFrame_s {
    uint64_t emit_time;
    uint32_t lost_packets;
    uint32_t frame_number;
    /* The bit pattern of a float in an integer field. Copy the four bytes into a float with
       memcpy; a numeric conversion gives nonsense, since 0.5 is stored as 0x3f000000 and would
       turn into 1056964608. */
    uint32_t channel_usage; /* bits of a float */
    uint8_t pad_14[4];
    /* Two 64-bit times follow, this and the packet's receive time. The pad before them lifts the
       offset from 20 to 24, as they need a multiple of 8. */
    uint64_t arrival_time_ns;
    uint64_t packet_receive_time_ns;
    uint32_t counter;
    uint8_t pad_2c[4];
} KavoLinkStatsFrame_s;

/* Type 1: the receive statistics of the frames that came over the link. */
typedef struct KavoLinkStatsInterface_s {
    KavoLinkStats_s head;
    int32_t sender_address; /* IPv4 of the sending socket */
    /* Signed, although ports go up to 65535: a field holding the value 47000 reads as -18536.
       Convert it through uint16_t before printing it or comparing it with the int32_t ports of the
       other link functions. */
    int16_t sender_port;
    uint8_t pad_16[2];
    /* Always 64 slots of 48 bytes, 3072 in all, with no count beside them. In a zero-filled record
       a slot that was not written stays all zero, which is the sign to look for on a link with few
       frames. */
    KavoLinkStatsFrame_s frames[64];
    /* A length of time and not a point in time, unlike the times inside the frames. It must not be
       subtracted from one of them. */
    uint64_t last_seen_ns; /* since the sender was last seen */
} KavoLinkStatsInterface_s;

/* ------------------------------------------------------------------ */
/* [SECTION] Input, view and viewer camera */

/* The view the scene is drawn into (the window less the GUI when it shrinks it). */
typedef struct KavoViewportInfo_s {
    /* Use this and not the window size to place things on screen: when a GUI panel 400 pixels wide
       shrinks a window of 1920, the view is 1520 wide, and centring on 960 would be off. */
    int32_t width;
    int32_t height;
    int32_t x; /* 0 */
    int32_t y; /* 0 */
    float gui_scale;
    float gui_scale_again; /* the same value */
} KavoViewportInfo_s;

/* A viewer camera pose: position, yaw and pitch (radians), field of view (degrees). */
typedef struct KavoPluginCameraPose_s {
    float position[3];
    /* Yaw and pitch are in radians while fov is in degrees: a quarter turn is about 1.5708 here,
       but a right-angled field of view is 90. Convert on the way in and on the way out if a
       settings page shows both in degrees. */
    float yaw;
    float pitch;
    float fov;
} KavoPluginCameraPose_s;

/* ------------------------------------------------------------------ */
/* [SECTION] Scene parameters */

/* One record of a plugin_get_scene_param / plugin_set_scene_param list: the
 * payload of the id follows at offset 16 (each caller sizes its records). */
typedef struct KavoSceneParam_s {
    /* Another caller-built chain, like the link statistics. A record for one float is a struct of
       this head and the float, which then lands at 16 because the head is exactly 16 bytes. The
       record does not carry its own size, so a struct smaller than the payload of its id would be
       accessed past its end. */
    uint32_t id; /* 0 to 43 */
    uint8_t pad_4[4];
    struct KavoSceneParam_s* next;
} KavoSceneParam_s;

/* Capture run states of capture_state and set_capture_state. */
#define KAVO_CAPTURE_STOPPED 1
/* Compare with the named values and do not test for non-zero: stopped is 1, so a plain truth test
   would take a stopped capture for a running one. The value 2 has no name here. */
#define KAVO_CAPTURE_RUNNING 3

/* Results of the two scene parameter functions. */
#define KAVO_SCENE_PARAM_OK 0
/* A whole list is answered by one result. To learn which record failed, pass the records one at a
   time. */
#define KAVO_SCENE_PARAM_FAILED 1
#define KAVO_SCENE_PARAM_UNKNOWN_ID 2
#define KAVO_SCENE_PARAM_NOT_FOUND 3
#define KAVO_SCENE_PARAM_OUT_OF_RANGE 4
#define KAVO_SCENE_PARAM_WRONG_APPLICATION 5
/* Ids can be one-way. This answers an attempt to read one that can just be set, and the code after
   it an attempt to set one that can just be read, so a helper that writes a value and reads it
   back must allow for both. */
#define KAVO_SCENE_PARAM_SET_ONLY 6
#define KAVO_SCENE_PARAM_GET_ONLY 7
#define KAVO_SCENE_PARAM_NULL 8
/* Comes after a gap: 9 has no name. Texts for the results should be chosen with a switch and a
   default, not by position. */
#define KAVO_SCENE_PARAM_NO_DATA 10

/* ------------------------------------------------------------------ */
/* [SECTION] Per-call records (built by the host on its stack for one call) */

typedef struct KavoPluginInitParams_s {
    /* First member of all seven per-call records, so the plug-in's own object is found at offset 0
       in each callback. The init callback gets a record it may write to, and can store the address
       of the object it allocates here. */
    void* plugin_state;
    /* The return value says whether there is a value, and the value itself comes through out. Use
       the default whenever the call returns false, for example: if (!get_setting_int(key, &count))
       count = 5. That does not depend on what out holds after a failure. */
    bool (*get_setting_int)(const char* key, int32_t* out);
    bool (*get_setting_float)(const char* key, float* out);
    /* Takes the buffer's size by value, so the call has no way to say how long the text is. Where
       the length matters, use get_setting_string_ex, which takes it by pointer. */
    bool (*get_setting_string)(const char* key, char* buf, int32_t buf_len);
    void (*set_setting_int)(const char* key, int32_t value);
    void (*set_setting_float)(const char* key, float value);
    void (*set_setting_string)(const char* key, const char* value);
    /* The length goes by pointer, so the host can write it as well as read it. Set it to the size
       of buf before the call, and set it again before each further call with the same variable,
       since it may have changed. */
    bool (*project_directory)(char* buf, int32_t* len);
    bool (*plugin_directory)(char* buf, int32_t* len);
    int32_t (*get_application_type)(void);
    void (*set_has_crashed)(void);
    void (*set_gui_forced_hidden)(bool hidden);
    bool (*get_scene_option)(const char* path, char* buf, int32_t buf_len);
    bool (*set_scene_option)(const char* path, const char* value);
    /* The flag is worded as a negative: true leaves out the prompt, and false is the call that may
       still ask the user. */
    void (*exit_application)(bool without_prompt);
    bool (*get_setting_string_ex)(const char* key, char* buf, int32_t* len);
    bool (*project_path)(char* buf, int32_t* len);
    const char* (*get_kavo_version)(void);
    /* Holds the place at 0x90. Removing it would pull every later slot forward by 8 bytes, and a
       library that is already built would then call the function next to the one it wants. */
    KavoPluginFn reserved_90;
    /* Writes 16 raw bytes into the caller's array. The slot sits at 0x98 in this record but at
       0xda0 in the update, 0x4b8 in the draw, 0xd50 in the gui and 0xa8 in the shutdown record. Do
       not cast one record type to another to share code: pass the slot itself, or the uuid. */
    bool (*instance_uuid)(uint8_t out[16]);
    uint8_t pad_a0[24];
    /* The callback and user_data are used after this call has returned, so user_data must not
       point at the params record or at a local variable of init. The pointer to the plug-in's own
       object is the usual choice. */
    void (*register_image_callback)(const char* selector, KavoImageCallbackFn callback, void* user_data);
    void (*no_operation)(void);
    void (*register_shutdown_callback)(KavoShutdownCallbackFn callback, void* user_data);
    uint8_t pad_d0[120];
    /* The id is the plug-in's number for the image, and draw_image takes it as image_id later. The
       record describes the pixels by pointer and size, so both must be right at the time of the
       call. */
    void (*plugin_upload_image)(uint32_t id, const KavoImage_s* image);
    /* font_id is the number that text_size and the text drawing slots take. data and ranges are
       arrays of pointers and sizes an array of numbers, and the signature carries no count for
       them. Each list in ranges needs its own closing pair with a zero. */
    void (*load_fonts)(int32_t font_id, float size, const uint8_t* const* data, const int32_t* sizes, const KavoGlyphRange_s* const* ranges);
    /* Ties an existing GL texture name to an image id, with no pixels passed at all. It suits an
       image the plug-in renders itself, which is then drawn through draw_image like an uploaded
       one. */
    void (*set_image_gl_texture)(uint32_t id, uint32_t gl_texture);
    void (*plugin_upload_image_ex)(uint32_t id, const KavoImage_s* image, const KavoImageUploadOptions_s* options);
    /* Returns a bool, so a source that is refused can be noticed here and not just when drawing
       looks wrong. The id given here is what use_draw_shader expects in the update record. */
    bool (*register_draw_shader)(int32_t shader_id, const char* source);
    /* The same range holds gl_loader and capture_gl_texture in the update record, where gl_loader
       is at 0x178. Here it is at 0x1d8. Both records have a field of that name, so code that uses
       the name with the right type is correct in both. */
    uint8_t pad_170[104];
    KavoGlLoaderFn (*gl_loader)(void);
    void (*publish_data)(const char* name, const void* data, int32_t size);
    /* Hands back a pointer through data instead of copying into a buffer, and the pointer is to
       const: the block is for reading. Check the result before using the pointer, and pass sizeof
       of the struct you are going to read as expected_size. */
    int32_t (*query_data)(const char* name, KavoQueryDataInfo_s* info, const void** data, int32_t expected_size);
    void (*set_window_title)(const char* title);
    /* Spare room at the end of the record, zero like the rest. A new slot is taken from the front
       of it and the array made 8 bytes shorter, which keeps the size and every existing offset. An
       older library still finds all that it knows. */
    uint8_t pad_1f8[992];
} KavoPluginInitParams_s;

/* The largest per-call record. It runs in blocks separated by pads: settings and project, images,
   mouse and view, drawing from 0x600, questions about the last shape from 0x900, the camera and
   link block from 0x9a0 that the draw and gui records repeat, neural networks from 0x1630, and
   plain data at the end. */
typedef struct KavoPluginUpdateParams_s {
    void* plugin_state;
    bool (*get_setting_int)(const char* key, int32_t* out);
    bool (*get_setting_float)(const char* key, float* out);
    bool (*get_setting_string)(const char* key, char* buf, int32_t buf_len);
    void (*set_setting_int)(const char* key, int32_t value);
    void (*set_setting_float)(const char* key, float value);
    void (*set_setting_string)(const char* key, const char* value);
    bool (*project_directory)(char* buf, int32_t* len);
    bool (*plugin_directory)(char* buf, int32_t* len);
    int32_t (*get_application_type)(void);
    void (*set_has_crashed)(void);
    void (*set_gui_forced_hidden)(bool hidden);
    bool (*get_scene_option)(const char* path, char* buf, int32_t buf_len);
    bool (*set_scene_option)(const char* path, const char* value);
    void (*exit_application)(bool without_prompt);
    bool (*get_setting_string_ex)(const char* key, char* buf, int32_t* len);
    bool (*project_path)(char* buf, int32_t* len);
    const char* (*get_kavo_version)(void);
    KavoPluginFn reserved_90;
    /* Covers the place where the init record has instance_uuid. In this record that function is
       found further down, beside the link slots. */
    uint8_t pad_98[32];
    void (*register_image_callback)(const char* selector, KavoImageCallbackFn callback, void* user_data);
    void (*no_operation)(void);
    void (*register_shutdown_callback)(KavoShutdownCallbackFn callback, void* user_data);
    uint8_t pad_d0[120];
    void (*plugin_upload_image)(uint32_t id, const KavoImage_s* image);
    void (*load_fonts)(int32_t font_id, float size, const uint8_t* const* data, const int32_t* sizes, const KavoGlyphRange_s* const* ranges);
    void (*set_image_gl_texture)(uint32_t id, uint32_t gl_texture);
    void (*plugin_upload_image_ex)(uint32_t id, const KavoImage_s* image, const KavoImageUploadOptions_s* options);
    bool (*register_draw_shader)(int32_t shader_id, const char* source);
    uint8_t pad_170[8];
    KavoGlLoaderFn (*gl_loader)(void);
    /* Writes the GL name of a stream's texture through the last argument. The bool has to be
       tested first: after a failure there is no texture name to bind. */
    bool (*capture_gl_texture)(const char* selector, uint32_t stream_id, uint32_t* gl_texture);
    uint8_t pad_188[80];
    /* The other end is the playback_data callback, which gets such a block back as data and size.
       That may be in another run of the program, so the block must hold plain values, no pointers,
       and should begin with something that tells its layout. */
    void (*record_data)(const void* data, int32_t size);
    void (*reset_view_to_default)(void);
    void (*set_camera_fov_range_and_pose)(float a, float b, const float position[3]);
    /* Fills two arrays of three floats and returns nothing, so it has no way to report a failure.
       Compare downloaded_image_ray, which puts a ray into one array of six floats and returns a
       bool. */
    void (*mouse_ray)(float origin[3], float direction[3]);
    void (*camera_ray)(float position[3], float forward[3]);
    /* Tells of an event since the last buffer swap, not of the button being down now. A quick
       press and release between two updates therefore shows up in this slot and in
       mouse_released_since_last_swap, where a look at the present state would miss it. */
    bool (*mouse_pressed_since_last_swap)(void);
    void (*mouse_pos)(float out[2]);
    bool (*mouse_released_since_last_swap)(void);
    /* The two size pointers differ in type: width is uint32_t and height int32_t. In C++ a mix-up
       does not compile, while in C it may just be a warning. The pixels come back as a pointer and
       are not copied into memory of the caller. */
    bool (*downloaded_image)(const char* selector, const void** pixels, uint32_t* width, int32_t* height);
    bool (*downloaded_image_ray)(const char* selector, float x, float y, float ray[6]);
    bool (*monitor_rects)(int32_t* rects, int32_t* count);
    void (*viewport_info)(KavoViewportInfo_s* out);
    /* Returns its two floats by value, packed into one register, while mouse_pos writes into an
       array. The names differ in the unit too, so the results of the two should not be mixed. */
    KavoPluginVec2_s (*mouse_pos_pixels)(void);
    uint8_t pad_240[960];
    void (*set_depth_test)(bool on);
    void (*set_depth_write)(bool on);
    /* Works as a stack with pop_transform. Pop once for each push before the callback returns,
       also on early returns; one push too many would leave its matrix in force for what is drawn
       afterwards. */
    void (*push_transform)(const float m[16]);
    void (*pop_transform)(void);
    /* Opens a section that end_screen_space closes. Keep the two in the same block of code, so
       that an early return cannot leave the section open. */
    void (*begin_screen_space)(void);
    void (*end_screen_space)(void);
    void (*set_draw_order)(int32_t order);
    void (*set_tint)(const float rgba[4]);
    /* Takes an id that register_draw_shader has accepted. It stays chosen for the draw calls that
       follow, so call reset_draw_shader when done with it. */
    void (*use_draw_shader)(int32_t shader_id);
    void (*reset_draw_shader)(void);
    void (*blur_background)(int32_t passes);
    uint8_t pad_658[72];
    /* The sizes in brackets are for the reader alone: in C a parameter const float normal[3] is a
       plain pointer, and the compiler does not check the length behind it. Passing three floats as
       rgba would have a fourth read from whatever follows them. This holds for all the drawing
       slots. */
    void (*draw_line)(const float from[3], const float to[3], const float normal[3], float width, const float rgba[4]);
    /* circle_radius is the radius of the ring and tube_radius that of its cross section: 1.0 and
       0.1 reach 1.1 from the centre. Both are plain floats with two angles between them, so a
       mixed-up order compiles without a word. segments sets how finely the curve is divided. */
    void (*draw_torus_segment)(const float centre[3], float circle_radius, float from_angle, float to_angle, float tube_radius, const float normal[3], const float rgba[4], int32_t segments);
    void (*draw_torus)(const float centre[3], float circle_radius, float tube_radius, const float normal[3], const float rgba[4], int32_t segments);
    /* The size is a KavoPluginVec2_s by value amid arrays passed by pointer. Write it as a struct;
       an array of two floats does not convert to it. */
    void (*draw_rect_outline)(const float centre[3], KavoPluginVec2_s size, float thickness, const float rgba[4]);
    void (*draw_rect)(const float centre[3], KavoPluginVec2_s size, const float rgba[4]);
    void (*draw_rect_outline_rounded)(const float centre[3], KavoPluginVec2_s size, float thickness, const float rgba[4]);
    void (*draw_image)(const float centre[3], KavoPluginVec2_s size, uint32_t image_id);
    void (*draw_text_oriented)(const char* text, const float a[3], const float b[3], const float c[3], const float rgba[4], int32_t font_id);
    void (*draw_text_facing)(const char* text, const float position[3], const float normal[3], float size, const float rgba[4], int32_t font_id);
    void (*draw_text)(const char* text, const float position[3], KavoPluginVec2_s a, float size, const float b[3], const float c[3], int32_t alignment, const float rgba[4], int32_t font_id);
    /* Differs from draw_text by one argument: the second vector after size is missing. The others
       come in the same order, so when switching from one to the other take out just that argument. */
    void (*draw_text_aligned)(const char* text, const float position[3], KavoPluginVec2_s a, float size, const float b[3], int32_t alignment, const float rgba[4], int32_t font_id);
    void (*draw_axis_shape)(const float centre[3], const float axis[3], float a, float b, const float rgba[4]);
    void (*draw_polyline)(const float* points, int32_t count, const float normal[3], float width, const float rgba[4]);
    /* Has the same parameters as draw_rect_outline, so using one for the other compiles. They are
       separate slots, at 0x708 and 0x6b8, and each has to be tested for null by itself. */
    void (*draw_rect_outline_2)(const float centre[3], KavoPluginVec2_s size, float thickness, const float rgba[4]);
    void (*draw_rounded_rect_outline)(const float centre[3], KavoPluginVec2_s size, float thickness, float corner_radius, int32_t segments, const float rgba[4]);
    void (*draw_rect_3d)(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size, const float rgba[4]);
    void (*draw_rect_outline_rounded_3d)(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size, float thickness, const float rgba[4]);
    void (*draw_rect_outline_3d)(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size, float thickness, const float rgba[4]);
    void (*draw_rounded_rect_outline_3d)(const float position[3], const float u[3], const float v[3], KavoPluginVec2_s size, float thickness, float corner_radius, int32_t segments, const float rgba[4]);
    void (*draw_box)(const float a[3], const float b[3], const float rgba[4]);
    void (*draw_triangles)(const float* positions, const float* colours, uint32_t count);
    /* A second pair of begin and end beside the screen space one. Close a section with the end
       that matches its begin. */
    void (*begin_pixel_space)(void);
    void (*end_pixel_space)(void);
    void (*draw_capture_image)(const float centre[3], KavoPluginVec2_s size, const char* selector, uint32_t stream_id);
    /* Like draw_triangles with uvs put in between positions and colours. All three are const
       float*, so a call carried over from draw_triangles with the new array added at the end would
       compile and read colours as uvs. */
    void (*draw_triangles_uv)(const float* positions, const float* uvs, const float* colours, uint32_t count);
    void (*draw_capture_image_uv)(const float centre[3], KavoPluginVec2_s size, const char* selector, uint32_t stream_id, KavoPluginVec2_s uv_a, KavoPluginVec2_s uv_b);
    uint8_t pad_770[400];
    /* Asks about the shape drawn last, so call it right after the draw call concerned. One more
       draw call in between, even for a label, and the answer is about that one. */
    bool (*last_shape_hovered)(void);
    bool (*last_shape_clicked)(void);
    bool (*last_shape_held)(void);
    /* Takes back the shape drawn last. Together with the questions above this allows a simple
       hover effect: draw the shape, ask whether it is hovered, and if so remove it and draw it
       again in another colour. */
    void (*remove_last_shape)(void);
    /* Measures a text with the given font and size, so the same font_id and size must go to the
       drawing call or the result does not fit. The two floats come back by value. */
    KavoPluginVec2_s (*text_size)(const char* text, float size, float width, int32_t font_id);
    uint8_t pad_928[120];
    /* Start of a block that the draw and gui records repeat slot for slot: 0x650 bytes, beginning
       at 0x9a0 here, at 0xb8 in the draw record and at 0x950 in the gui record. A slot of this
       block at some offset here is 0x8e8 lower in draw and 0x50 lower in gui: query_data is at
       0xa78, 0x190 and 0xa28. A change must be made in all three. */
    bool (*camera_rig_rotation)(const char* selector, float euler_deg[3]);
    bool (*set_camera_rig_rotation)(const char* selector, const float euler_deg[3]);
    void (*set_separate_projections)(bool separate);
    bool (*plugin_set_curtain)(void);
    bool (*set_stitch_distance)(const char* selector, float distance);
    bool (*set_camera_brightness_target)(const char* selector, uint32_t stream_id, int32_t value);
    void (*camera_serial_numbers)(uint64_t* serials, int32_t* count);
    bool (*set_panorama_video_settings_string)(const char* selector, const char* settings_text);
    bool (*plugin_set_camera_calibration_string)(const char* target, const char* data);
    bool (*get_camera_view)(const char* selector, uint32_t stream_id, KavoPluginCameraView_s* out);
    /* The stream index is int32_t here but uint32_t in get_camera_view. A shared index variable
       needs a cast in one of the two calls, and -1 kept as a mark for no stream would become
       4294967295 in the other. */
    bool (*set_camera_view)(const char* selector, int32_t stream_id, const KavoPluginCameraView_s* in);
    bool (*stream_crop)(const char* selector, int32_t stream_id, KavoPluginImageCrop_s* out);
    /* Gives the metadata record of the last picture, not a number in degrees: the sender's bytes
       and the receive time. Whatever reading the plug-in wants must be taken out of those bytes,
       after a look at byte_count. */
    bool (*camera_temperature)(const char* selector, uint32_t stream_id, KavoCameraMetadata_s* out);
    bool (*camera_device_reading)(const char* selector, uint32_t stream_id, float* out);
    bool (*camera_frame_rate)(const char* selector, uint32_t stream_id, float* out);
    bool (*camera_last_valid_timestamp)(const char* selector, uint32_t stream_id, uint64_t* out_ns);
    void (*set_entity_enabled)(const char* path, bool enabled);
    void (*set_entity_local_matrix)(const char* path, const float m[16]);
    void (*set_virtual_camera_position)(const char* selector, const float p[3]);
    /* This slot takes radians, as its parameter says, while camera_rig_rotation and its setter use
       degrees. A quarter turn is 1.5708 here and 90 there. */
    void (*set_virtual_camera_rotation)(const char* selector, const float euler_rad[3]);
    /* In degrees. The fov of sample_camera_view in the global table is in radians, so a plug-in
       that samples what a virtual camera shows has to convert. */
    void (*set_virtual_camera_fov)(const char* selector, float fov_deg);
    void (*set_virtual_camera_resolution)(const char* selector, uint32_t width, int32_t height);
    void (*set_virtual_camera_circular_crop)(const char* selector, float value);
    /* The count comes first here, while camera_serial_numbers takes its list first and its count
       last. Both arguments are int32_t pointers, so swapping them is not caught by the compiler. */
    void (*fault_codes)(int32_t* count, int32_t* codes);
    void (*set_hmd_camera_flag)(bool value);
    void (*inhibit_mouse_look)(void);
    void (*publish_data)(const char* name, const void* data, int32_t size);
    int32_t (*query_data)(const char* name, KavoQueryDataInfo_s* info, const void** data, int32_t expected_size);
    bool (*entity_exists)(const char* sel);
    bool (*entity_local_matrix)(const char* path, float m[16]);
    bool (*get_panorama_video_settings_string)(const char* sel, char* buf, int32_t* len);
    bool (*plugin_get_camera_rig_settings_string)(const char* sel, char* buf, int32_t* len);
    bool (*camera_current_timestamp)(const char* sel, uint32_t idx, uint64_t* ns);
    /* Typed as a function with a bool result, unlike the reserved slots that use KavoPluginFn. The
       rule for null slots covers it all the same: test it before a call. */
    bool (*reserved_slot_1)(void);
    bool (*reserved_slot_2)(void);
    bool (*lltp_source_address)(const char* sel, uint32_t idx, char* buf, int32_t len);
    bool (*lltp_link_statistics)(const char* sel, uint32_t idx, void* entries, int32_t* count);
    bool (*scene_ids)(int32_t* ids, int32_t* count);
    int32_t (*active_scene_id)(void);
    bool (*set_active_scene)(int32_t id);
    bool (*scene_name)(int32_t id, char* buf, int32_t* len);
    bool (*start_recording)(void);
    void (*stop_recording)(void);
    bool (*set_raw_recording_size_limit_mb)(const char* sel, int32_t megabytes);
    bool (*enable_raw_recording_ring_buffer)(const char* sel);
    bool (*is_playback_running)(void);
    void (*resume_playback)(void);
    void (*pause_playback)(void);
    bool (*playback_times)(double* start_s, double* end_s, double* current_s);
    /* Takes seconds as double, the unit in which playback_times reports start, end and current
       position. skip_playback has the same signature, so calling the wrong one of the two
       compiles. */
    void (*seek_playback)(double seconds);
    void (*skip_playback)(double seconds);
    void (*set_playback_loop)(int32_t loop);
    bool (*zirodava_destination_ip)(char* buf, int32_t* len);
    bool (*camera_serial_number)(const char* sel, int32_t idx, uint64_t* serial);
    bool (*set_zirodava_frame_metadata)(const void* data, int32_t size);
    bool (*capture_control_two_values)(const char* sel, uint32_t idx, uint32_t a, uint32_t b);
    bool (*capture_control_float)(const char* sel, uint32_t idx, float value);
    bool (*capture_control_pointer)(const char* sel, uint32_t idx, void* data);
    /* Returns nothing, so a caller cannot tell from the call whether the project was opened, while
       save_project answers with a bool. */
    void (*load_project)(const char* path);
    bool (*save_project)(void);
    bool (*project_has_unsaved_changes)(void);
    bool (*set_model_file)(const char* sel, const char* path);
    bool (*set_zirodava_bytes_in_flight_target)(float target);
    bool (*set_zirodava_bitrate_mbps)(float mbps);
    /* state takes the KAVO_CAPTURE constants. Passing a bool is a trap: true is 1, and 1 means
       stopped. */
    bool (*set_capture_state)(const char* sel, uint32_t idx, int32_t state);
    bool (*capture_state)(const char* sel, uint32_t idx, int32_t* state);
    void (*set_force_feedback_angle)(float angle);
    bool (*lltp_receive_statistics)(const char* sel, uint32_t idx, void* record);
    bool (*zirodava_state_value)(float* value);
    void (*start_zirodava)(void);
    void (*stop_zirodava)(void);
    bool (*is_zirodava_running)(void);
    bool (*set_zirodava_links_destination_ip)(const char* address);
    bool (*set_zirodava_links_destination_port)(int32_t port);
    int32_t (*zirodava_destination_port)(void);
    bool (*reserved_slot_3)(void);
    int32_t (*reserved_slot_4)(void);
    bool (*reserved_slot_5)(void);
    int32_t (*reserved_slot_6)(void);
    bool (*reserved_slot_7)(void);
    bool (*reserved_slot_8)(void);
    bool (*reserved_slot_9)(void);
    bool (*reserved_slot_10)(void);
    /* Returns bool, true for success. The indexed set_link_receive_port returns a KavoLinkError,
       where 0 is success. Code moved from one to the other must turn its test around. */
    bool (*set_first_link_receive_port)(const char* sel, int32_t port);
    bool (*first_link_receive_port)(const char* sel, int32_t* port);
    bool (*reserved_slot_11)(void);
    bool (*reserved_slot_12)(void);
    bool (*reserved_slot_13)(void);
    bool (*reserved_slot_14)(void);
    bool (*is_recording)(void);
    void (*no_operation_b)(void);
    bool (*import_template)(const char* path);
    /* Gives the range for the index i that the following link slots take beside the selector. An
       index is a position in a list, so ask again after add_link or remove_link and do not keep
       old indices. */
    KavoLinkError (*link_count)(const char* sel, int32_t* count);
    KavoLinkError (*set_link_mode)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_mode)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*set_link_bind_ip)(const char* sel, int32_t i, const char* text);
    /* The text getters of the links follow one pattern: a buffer, its length by pointer, and an
       error code as result. Put the buffer's size into len before each call. Code 7 says the text
       did not fit, so the buffer should not be read in that case. */
    KavoLinkError (*link_bind_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_receive_port)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_receive_port)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*set_link_destination_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_destination_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_destination_port)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_destination_port)(const char* sel, int32_t i, int32_t* out);
    /* The first parameter is a pointer to arrays of 16 bytes, so uuids[2] starts 32 bytes in.
       Declare the buffer as uint8_t ids[64][16] and pass ids; a flat byte array would need a cast. */
    bool (*all_entity_uuids)(uint8_t (*uuids)[16], int32_t* count);
    const char* (*entity_type_name)(const char* sel);
    /* The type is void*, and the room the caller must provide is told by the parameter's name
       alone: 24 bytes. clone_remote_stream and remote_stream_packed_viewport name 20 in the same
       way, and gamepad_state 60. The compiler cannot check any of these. */
    bool (*remote_zirodava_statistics)(const char* sel, void* out24);
    KavoLinkError (*set_link_encryption_private_key_path)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_private_key_path)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*add_link_encryption_allowed_public_key)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*remove_link_encryption_allowed_public_key)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_allowed_public_key_count)(const char* sel, int32_t i, int32_t* out);
    /* Two indices of the same type stand side by side, the link first and the key second. Loop
       over the keys with the number from link_encryption_allowed_public_key_count, and ask for it
       again after a key was added or removed. */
    KavoLinkError (*link_encryption_allowed_public_key)(const char* sel, int32_t i, int32_t key_index, char* buf, int32_t* len);
    bool (*reserved_slot_15)(void);
    bool (*reserved_slot_16)(void);
    void (*set_hmd_draw_controllers)(bool value);
    bool (*set_clone_focus_center)(const char* sel, int32_t x, int32_t y);
    bool (*capture_texture_size)(const char* sel, uint32_t idx, int32_t size[2]);
    void (*set_bandwidth_mode)(int32_t mode);
    int32_t (*bandwidth_mode)(void);
    void (*set_force_feedback_force)(float force);
    /* The stream to be changed comes first, the one it copies from second. Both are a selector and
       an index, so the reverse order compiles and changes the wrong stream. */
    bool (*set_clone_source)(const char* sel, uint32_t idx, const char* source_sel, uint32_t source_idx);
    /* Takes no selector, in contrast to entity_name or entity_uuid, so it cannot be asked about an
       entity of the caller's choice. */
    bool (*entity_scene_id)(int32_t* scene_id);
    KavoLinkError (*set_link_encryption_internal_source_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_internal_source_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_encryption_internal_destination_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_internal_destination_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*add_link)(const char* sel);
    KavoLinkError (*remove_link)(const char* sel, int32_t i);
    bool (*instance_uuid)(uint8_t out[16]);
    KavoLinkError (*set_link_p2p_enabled)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_p2p_enabled)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*link_p2p_status)(const char* sel, int32_t i, KavoLinkP2PStatus_s* out);
    KavoLinkError (*set_link_p2p_stun_server)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_p2p_stun_server)(const char* sel, int32_t i, char* buf, int32_t* len);
    bool (*camera_rig_distance_to_floor)(const char* sel, float* distance);
    bool (*entity_name)(const char* path, char* buf, int32_t* len);
    bool (*camera_last_frame_timestamp)(const char* sel, uint32_t idx, uint64_t* ns);
    bool (*clone_remote_stream)(const char* sel, uint32_t idx, void* out20);
    bool (*remote_stream_packed_viewport)(const void* query20, void* out20);
    int32_t (*reserved_slot_17)(void);
    bool (*set_audio_receiving_enable)(const char* sel, bool enable);
    bool (*set_audio_sending_enable)(const char* sel, bool enable);
    bool (*recording_directory)(char* buf, int32_t* len);
    /* The array must have room for two ids, though the bracketed size is not enforced. The
       function reports success through its bool, so read the ids when it returns true. */
    bool (*import_scene_file)(const char* path, int32_t scene_ids[2]);
    void (*remove_scene)(int32_t scene_id);
    /* Takes the head of a chain of KavoLinkStats_s records that the caller has set up, with type
       filled in for each. A buffer handed out for a type 0 record by an earlier call of this
       instance is void once this is called again. */
    KavoLinkError (*link_stats_interface)(const char* sel, int32_t i, KavoLinkStats_s* list);
    int32_t (*plugin_get_scene_param)(KavoSceneParam_s* list);
    int32_t (*plugin_set_scene_param)(KavoSceneParam_s* list);
    void (*close_project)(void);
    /* Returns nothing, so the uuid is the one sign of what happened. Clear the 16 bytes before the
       call, so that a uuid left over from an earlier call is not mistaken for the new entity. */
    void (*add_entity)(uint8_t out[16], const char* config, const char* target);
    void (*remove_entity)(const char* selector);
    /* Each view takes 88 bytes, so room for four is 352. count and status are both int32_t
       pointers with the views between them; keep their order in mind when filling in a call. */
    bool (*remote_camera_views)(const uint8_t first_uuid[16], const uint8_t second_uuid[16], int32_t* count,
                                KavoPluginCameraView_s* views, int32_t* status);
    /* The last argument counts floats, not vertices: one triangle with three floats per corner is
       9. */
    bool (*set_external_geometry)(const char* entity, const float* vertices, int32_t float_count);
    bool (*parent_uuid)(const char* entity, uint8_t out[16]);
    bool (*entity_uuid)(const char* entity, uint8_t out[16]);
    bool (*gamepad_state)(uint32_t index, void* state60);
    void (*set_camera_fov)(float fov_degrees);
    void (*set_hmd_camera_value)(float value);
    void (*list_saved_camera_states)(KavoPluginCameraPose_s* poses, int32_t* count);
    void (*get_saved_camera_state)(int32_t index, KavoPluginCameraPose_s* out);
    void (*set_saved_camera_state)(int32_t index, const KavoPluginCameraPose_s* pose);
    /* The pose goes by pointer and the time by value in seconds. All six values of the pose are
       part of the target, so start from get_camera_pose when just one of them is meant to change. */
    void (*move_camera_to)(const KavoPluginCameraPose_s* target, float seconds);
    bool (*get_camera_pose)(KavoPluginCameraPose_s* out);
    bool (*get_camera_eye)(int32_t* out);
    void (*set_camera_eye)(int32_t eye);
    void (*set_gui_visible)(bool visible);
    void (*multiply_camera_transform)(const KavoPluginMat4_s* m);
    bool (*get_hmd_matrix)(KavoPluginMat4_s* out, bool camera_pose);
    /* Part of the repeated block: the same 80 bytes follow get_hmd_matrix in the draw and gui
       records. They have to shrink together if a slot is added in them. */
    uint8_t pad_ee0[80];
    /* The modifiers go by pointer, to a mask of the KavoKeyMod flags. Ctrl and Shift together are
       1 | 2, that is 3. key_pressed takes the same arguments. */
    bool (*key_down)(int32_t key, const uint32_t* modifiers);
    bool (*key_pressed)(int32_t key, const uint32_t* modifiers);
    bool (*pressed_keys)(int32_t* keys, uint32_t* modifiers, int32_t* count);
    bool (*window_events)(KavoWindowEvent_s* events, int32_t* count);
    uint8_t pad_f50[24];
    /* Ask this before building a message: it gives the limit for the size that the send function
       takes. It is an int32_t, so compare it with a size_t after a cast. */
    int32_t (*com_channel_max_message_size)(void);
    void (*com_channel_send_message_raw)(const char* id, const void* data, int32_t size);
    /* Goes with the slots that take an index: get the number of messages for an id, then fetch
       them one after another. */
    int32_t (*com_channel_message_count)(const char* id);
    bool (*com_channel_message)(const char* id, int32_t index, void* buffer, int32_t size);
    bool (*com_channel_last_message)(const char* id, void* buffer, int32_t size);
    /* For messages whose length is not known beforehand: size goes by pointer, so the host can
       report the real length, while com_channel_message takes a fixed size by value. Set size to
       the room in buffer before each call in a loop, as the call before may have changed it. */
    bool (*com_channel_var_size_msg)(const char* id, int32_t index, void* buffer, int32_t* size);
    bool (*com_channel_last_var_size_msg)(const char* id, void* buffer, int32_t* size);
    uint8_t pad_fa0[80];
    void (*set_mouse_cursor)(uint32_t cursor);
    void (*set_window_title)(const char* title);
    bool (*get_dewarping)(const char* selector, bool* dewarping, float* fov_deg, float k[5], float offset[2],
                          float euler_deg[3]);
    /* fov_deg is a pointer although it is one float, so pass the address of a variable.
       get_dewarping delivers the same five things through out pointers, with the flag first, so
       what it delivers can be handed back with one value altered. */
    bool (*set_dewarping)(const char* selector, bool dewarping, const float* fov_deg, const float k[5],
                          const float offset[2], const float euler_deg[3]);
    /* There is no callback for the close itself: the plug-in asks for interception here and finds
       out through window_close_intercepted, which it has to poll in its updates. */
    bool (*intercept_window_close)(void);
    bool (*window_close_intercepted)(void);
    uint8_t pad_1020[1472];
    /* Kept apart from the other key list functions, which are at 0xd00 and 0xd08 inside the
       repeated block. A slot put in next to them would have moved everything behind it in three
       records. */
    KavoLinkError (*clear_link_encryption_allowed_public_keys)(const char* sel, int32_t i);
    KavoLinkError (*set_link_to_relay_link)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_is_relay_link)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*set_link_send_to_relay)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_send_to_relay)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*set_link_drop_outgoing_packets)(const char* sel, int32_t i, bool value);
    KavoLinkError (*add_link_p2p_excluded_subnet)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*clear_link_p2p_excluded_subnets)(const char* sel, int32_t i);
    /* Writes nanoseconds that have passed, not a time of day: 2500000000 is two and a half
       seconds. Check the returned code first, as ns means nothing when it is not 0. */
    KavoLinkError (*link_time_since_last_received_packet_ns)(const char* sel, int32_t i, uint64_t* ns);
    uint8_t pad_1628[8];
    /* Start of the network functions, which return KAVO_NN codes with 0 for success. A network is
       added first, which yields the uuid, then gets its path and inputs, and after that its
       tensors can be read by name. Keep the uuid: the later calls identify the network by it. */
    int32_t (*add_neural_network)(uint8_t out_uuid[16]);
    int32_t (*remove_neural_network)(const uint8_t uuid[16]);
    int32_t (*set_neural_network_path)(const uint8_t uuid[16], const char* path);
    /* Binds one named input to a stream, given as an entity selector and an index.
       get_neural_network reports the same binding as a uuid, so the two forms cannot be compared
       as text. */
    int32_t (*set_neural_network_input)(const uint8_t uuid[16], const char* input_name, const char* entity, int32_t stream_index);
    int32_t (*neural_network_tensor)(const uint8_t uuid[16], const char* tensor_name, KavoPluginTensor_s* out);
    /* Writes a run number through out_run. Keep it and compare it with the run field of the
       tensors to know when the answer to this trigger has arrived. */
    int32_t (*trigger_neural_network)(const uint8_t uuid[16], int32_t* out_run);
    int32_t (*get_neural_network)(const uint8_t uuid[16], KavoPluginNeuralNetwork_s* out);
    int32_t (*list_neural_networks)(KavoPluginNeuralNetworkList_s* out);
    int32_t (*set_neural_network_dla_core)(const uint8_t uuid[16], int32_t core);
    uint8_t pad_1678[56];
    /* From here on the record holds plain values and no function slots. They are part of the
       record on the host's stack, so copy them if they are needed after the callback. */
    float model[16];
    double delta_time;
    uint8_t pad_16f8[248];
} KavoPluginUpdateParams_s;

/* What a plug-in has at hand while it draws: the settings slots, the block shared with the update
   and gui records, then matrices and sizes for its own GL calls. The draw_ slots of the update
   record are not here, so shapes drawn by the host must be asked for in update. */
typedef struct KavoPluginDrawParams_s {
    void* plugin_state;
    bool (*get_setting_int)(const char* key, int32_t* out);
    bool (*get_setting_float)(const char* key, float* out);
    bool (*get_setting_string)(const char* key, char* buf, int32_t buf_len);
    void (*set_setting_int)(const char* key, int32_t value);
    void (*set_setting_float)(const char* key, float value);
    void (*set_setting_string)(const char* key, const char* value);
    bool (*project_directory)(char* buf, int32_t* len);
    bool (*plugin_directory)(char* buf, int32_t* len);
    int32_t (*get_application_type)(void);
    void (*set_has_crashed)(void);
    void (*set_gui_forced_hidden)(bool hidden);
    /* Stands at 0x60, where the init, update, gui and shutdown records have get_scene_option;
       their version slot is further down. The start of the records is equal just up to
       set_gui_forced_hidden at 0x58, so code that treats them as one type breaks from here on. */
    const char* (*get_kavo_version)(void);
    KavoGlLoaderFn (*gl_loader)(void);
    bool (*capture_gl_texture)(const char* selector, uint32_t stream_id, uint32_t* gl_texture);
    /* Fills the space up to 0xb8, where the repeated block begins in this record. */
    uint8_t pad_78[64];
    /* The slots from here to com_channel_last_var_size_msg and the pad after it match the update
       record in order and type. Whatever is said there about units, index types and results holds
       here as well. */
    bool (*camera_rig_rotation)(const char* selector, float euler_deg[3]);
    bool (*set_camera_rig_rotation)(const char* selector, const float euler_deg[3]);
    void (*set_separate_projections)(bool separate);
    bool (*plugin_set_curtain)(void);
    bool (*set_stitch_distance)(const char* selector, float distance);
    bool (*set_camera_brightness_target)(const char* selector, uint32_t stream_id, int32_t value);
    void (*camera_serial_numbers)(uint64_t* serials, int32_t* count);
    bool (*set_panorama_video_settings_string)(const char* selector, const char* settings_text);
    bool (*plugin_set_camera_calibration_string)(const char* target, const char* data);
    bool (*get_camera_view)(const char* selector, uint32_t stream_id, KavoPluginCameraView_s* out);
    bool (*set_camera_view)(const char* selector, int32_t stream_id, const KavoPluginCameraView_s* in);
    bool (*stream_crop)(const char* selector, int32_t stream_id, KavoPluginImageCrop_s* out);
    bool (*camera_temperature)(const char* selector, uint32_t stream_id, KavoCameraMetadata_s* out);
    bool (*camera_device_reading)(const char* selector, uint32_t stream_id, float* out);
    bool (*camera_frame_rate)(const char* selector, uint32_t stream_id, float* out);
    bool (*camera_last_valid_timestamp)(const char* selector, uint32_t stream_id, uint64_t* out_ns);
    void (*set_entity_enabled)(const char* path, bool enabled);
    void (*set_entity_local_matrix)(const char* path, const float m[16]);
    void (*set_virtual_camera_position)(const char* selector, const float p[3]);
    void (*set_virtual_camera_rotation)(const char* selector, const float euler_rad[3]);
    void (*set_virtual_camera_fov)(const char* selector, float fov_deg);
    void (*set_virtual_camera_resolution)(const char* selector, uint32_t width, int32_t height);
    void (*set_virtual_camera_circular_crop)(const char* selector, float value);
    void (*fault_codes)(int32_t* count, int32_t* codes);
    void (*set_hmd_camera_flag)(bool value);
    void (*inhibit_mouse_look)(void);
    void (*publish_data)(const char* name, const void* data, int32_t size);
    int32_t (*query_data)(const char* name, KavoQueryDataInfo_s* info, const void** data, int32_t expected_size);
    bool (*entity_exists)(const char* sel);
    bool (*entity_local_matrix)(const char* path, float m[16]);
    bool (*get_panorama_video_settings_string)(const char* sel, char* buf, int32_t* len);
    bool (*plugin_get_camera_rig_settings_string)(const char* sel, char* buf, int32_t* len);
    bool (*camera_current_timestamp)(const char* sel, uint32_t idx, uint64_t* ns);
    bool (*reserved_slot_1)(void);
    bool (*reserved_slot_2)(void);
    bool (*lltp_source_address)(const char* sel, uint32_t idx, char* buf, int32_t len);
    bool (*lltp_link_statistics)(const char* sel, uint32_t idx, void* entries, int32_t* count);
    bool (*scene_ids)(int32_t* ids, int32_t* count);
    int32_t (*active_scene_id)(void);
    bool (*set_active_scene)(int32_t id);
    bool (*scene_name)(int32_t id, char* buf, int32_t* len);
    bool (*start_recording)(void);
    void (*stop_recording)(void);
    bool (*set_raw_recording_size_limit_mb)(const char* sel, int32_t megabytes);
    bool (*enable_raw_recording_ring_buffer)(const char* sel);
    bool (*is_playback_running)(void);
    void (*resume_playback)(void);
    void (*pause_playback)(void);
    bool (*playback_times)(double* start_s, double* end_s, double* current_s);
    void (*seek_playback)(double seconds);
    void (*skip_playback)(double seconds);
    void (*set_playback_loop)(int32_t loop);
    bool (*zirodava_destination_ip)(char* buf, int32_t* len);
    bool (*camera_serial_number)(const char* sel, int32_t idx, uint64_t* serial);
    bool (*set_zirodava_frame_metadata)(const void* data, int32_t size);
    bool (*capture_control_two_values)(const char* sel, uint32_t idx, uint32_t a, uint32_t b);
    bool (*capture_control_float)(const char* sel, uint32_t idx, float value);
    bool (*capture_control_pointer)(const char* sel, uint32_t idx, void* data);
    void (*load_project)(const char* path);
    bool (*save_project)(void);
    bool (*project_has_unsaved_changes)(void);
    bool (*set_model_file)(const char* sel, const char* path);
    bool (*set_zirodava_bytes_in_flight_target)(float target);
    bool (*set_zirodava_bitrate_mbps)(float mbps);
    bool (*set_capture_state)(const char* sel, uint32_t idx, int32_t state);
    bool (*capture_state)(const char* sel, uint32_t idx, int32_t* state);
    void (*set_force_feedback_angle)(float angle);
    bool (*lltp_receive_statistics)(const char* sel, uint32_t idx, void* record);
    bool (*zirodava_state_value)(float* value);
    void (*start_zirodava)(void);
    void (*stop_zirodava)(void);
    bool (*is_zirodava_running)(void);
    bool (*set_zirodava_links_destination_ip)(const char* address);
    bool (*set_zirodava_links_destination_port)(int32_t port);
    int32_t (*zirodava_destination_port)(void);
    bool (*reserved_slot_3)(void);
    int32_t (*reserved_slot_4)(void);
    bool (*reserved_slot_5)(void);
    int32_t (*reserved_slot_6)(void);
    bool (*reserved_slot_7)(void);
    bool (*reserved_slot_8)(void);
    bool (*reserved_slot_9)(void);
    bool (*reserved_slot_10)(void);
    bool (*set_first_link_receive_port)(const char* sel, int32_t port);
    bool (*first_link_receive_port)(const char* sel, int32_t* port);
    bool (*reserved_slot_11)(void);
    bool (*reserved_slot_12)(void);
    bool (*reserved_slot_13)(void);
    bool (*reserved_slot_14)(void);
    bool (*is_recording)(void);
    void (*no_operation_b)(void);
    bool (*import_template)(const char* path);
    KavoLinkError (*link_count)(const char* sel, int32_t* count);
    KavoLinkError (*set_link_mode)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_mode)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*set_link_bind_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_bind_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_receive_port)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_receive_port)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*set_link_destination_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_destination_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_destination_port)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_destination_port)(const char* sel, int32_t i, int32_t* out);
    bool (*all_entity_uuids)(uint8_t (*uuids)[16], int32_t* count);
    const char* (*entity_type_name)(const char* sel);
    bool (*remote_zirodava_statistics)(const char* sel, void* out24);
    KavoLinkError (*set_link_encryption_private_key_path)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_private_key_path)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*add_link_encryption_allowed_public_key)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*remove_link_encryption_allowed_public_key)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_allowed_public_key_count)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*link_encryption_allowed_public_key)(const char* sel, int32_t i, int32_t key_index, char* buf, int32_t* len);
    bool (*reserved_slot_15)(void);
    bool (*reserved_slot_16)(void);
    void (*set_hmd_draw_controllers)(bool value);
    bool (*set_clone_focus_center)(const char* sel, int32_t x, int32_t y);
    bool (*capture_texture_size)(const char* sel, uint32_t idx, int32_t size[2]);
    void (*set_bandwidth_mode)(int32_t mode);
    int32_t (*bandwidth_mode)(void);
    void (*set_force_feedback_force)(float force);
    bool (*set_clone_source)(const char* sel, uint32_t idx, const char* source_sel, uint32_t source_idx);
    bool (*entity_scene_id)(int32_t* scene_id);
    KavoLinkError (*set_link_encryption_internal_source_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_internal_source_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_encryption_internal_destination_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_internal_destination_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*add_link)(const char* sel);
    KavoLinkError (*remove_link)(const char* sel, int32_t i);
    bool (*instance_uuid)(uint8_t out[16]);
    KavoLinkError (*set_link_p2p_enabled)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_p2p_enabled)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*link_p2p_status)(const char* sel, int32_t i, KavoLinkP2PStatus_s* out);
    KavoLinkError (*set_link_p2p_stun_server)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_p2p_stun_server)(const char* sel, int32_t i, char* buf, int32_t* len);
    bool (*camera_rig_distance_to_floor)(const char* sel, float* distance);
    bool (*entity_name)(const char* path, char* buf, int32_t* len);
    bool (*camera_last_frame_timestamp)(const char* sel, uint32_t idx, uint64_t* ns);
    bool (*clone_remote_stream)(const char* sel, uint32_t idx, void* out20);
    bool (*remote_stream_packed_viewport)(const void* query20, void* out20);
    int32_t (*reserved_slot_17)(void);
    bool (*set_audio_receiving_enable)(const char* sel, bool enable);
    bool (*set_audio_sending_enable)(const char* sel, bool enable);
    bool (*recording_directory)(char* buf, int32_t* len);
    bool (*import_scene_file)(const char* path, int32_t scene_ids[2]);
    void (*remove_scene)(int32_t scene_id);
    KavoLinkError (*link_stats_interface)(const char* sel, int32_t i, KavoLinkStats_s* list);
    int32_t (*plugin_get_scene_param)(KavoSceneParam_s* list);
    int32_t (*plugin_set_scene_param)(KavoSceneParam_s* list);
    void (*close_project)(void);
    void (*add_entity)(uint8_t out[16], const char* config, const char* target);
    void (*remove_entity)(const char* selector);
    bool (*remote_camera_views)(const uint8_t first_uuid[16], const uint8_t second_uuid[16], int32_t* count,
                                KavoPluginCameraView_s* views, int32_t* status);
    bool (*set_external_geometry)(const char* entity, const float* vertices, int32_t float_count);
    bool (*parent_uuid)(const char* entity, uint8_t out[16]);
    bool (*entity_uuid)(const char* entity, uint8_t out[16]);
    bool (*gamepad_state)(uint32_t index, void* state60);
    void (*set_camera_fov)(float fov_degrees);
    void (*set_hmd_camera_value)(float value);
    void (*list_saved_camera_states)(KavoPluginCameraPose_s* poses, int32_t* count);
    void (*get_saved_camera_state)(int32_t index, KavoPluginCameraPose_s* out);
    void (*set_saved_camera_state)(int32_t index, const KavoPluginCameraPose_s* pose);
    void (*move_camera_to)(const KavoPluginCameraPose_s* target, float seconds);
    bool (*get_camera_pose)(KavoPluginCameraPose_s* out);
    bool (*get_camera_eye)(int32_t* out);
    void (*set_camera_eye)(int32_t eye);
    void (*set_gui_visible)(bool visible);
    void (*multiply_camera_transform)(const KavoPluginMat4_s* m);
    bool (*get_hmd_matrix)(KavoPluginMat4_s* out, bool camera_pose);
    /* The gap keeps key_down at the same distance from the start of the block, 0x590, as in the
       other two records. */
    uint8_t pad_5f8[80];
    bool (*key_down)(int32_t key, const uint32_t* modifiers);
    bool (*key_pressed)(int32_t key, const uint32_t* modifiers);
    bool (*pressed_keys)(int32_t* keys, uint32_t* modifiers, int32_t* count);
    bool (*window_events)(KavoWindowEvent_s* events, int32_t* count);
    uint8_t pad_668[24];
    int32_t (*com_channel_max_message_size)(void);
    void (*com_channel_send_message_raw)(const char* id, const void* data, int32_t size);
    int32_t (*com_channel_message_count)(const char* id);
    bool (*com_channel_message)(const char* id, int32_t index, void* buffer, int32_t size);
    bool (*com_channel_last_message)(const char* id, void* buffer, int32_t size);
    bool (*com_channel_var_size_msg)(const char* id, int32_t index, void* buffer, int32_t* size);
    bool (*com_channel_last_var_size_msg)(const char* id, void* buffer, int32_t* size);
    uint8_t pad_6b8[80];
    /* The scene option slots and the two after them come this late because their usual places near
       the start are taken by other slots in this record. */
    bool (*get_scene_option)(const char* path, char* buf, int32_t buf_len);
    bool (*set_scene_option)(const char* path, const char* value);
    void (*exit_application)(bool without_prompt);
    bool (*get_setting_string_ex)(const char* key, char* buf, int32_t* len);
    KavoLinkError (*clear_link_encryption_allowed_public_keys)(const char* sel, int32_t i);
    KavoLinkError (*set_link_to_relay_link)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_is_relay_link)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*set_link_send_to_relay)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_send_to_relay)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*set_link_drop_outgoing_packets)(const char* sel, int32_t i, bool value);
    bool (*project_path)(char* buf, int32_t* len);
    void (*set_mouse_cursor)(uint32_t cursor);
    KavoLinkError (*add_link_p2p_excluded_subnet)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*clear_link_p2p_excluded_subnets)(const char* sel, int32_t i);
    /* An unused slot between two used ones. It has to stay, or the dewarping functions and
       everything after them would move by 8 bytes. */
    KavoPluginFn reserved_778;
    bool (*get_dewarping)(const char* selector, bool* dewarping, float* fov_deg, float k[5], float offset[2],
                          float euler_deg[3]);
    bool (*set_dewarping)(const char* selector, bool dewarping, const float* fov_deg, const float k[5],
                          const float offset[2], const float euler_deg[3]);
    KavoLinkError (*link_time_since_last_received_packet_ns)(const char* sel, int32_t i, uint64_t* ns);
    /* Room for later slots between the functions and the values. Making it shorter by 8 for each
       added slot keeps the matrices where they are. */
    uint8_t pad_798[1432];
    float model[16];
    /* View and projection come already multiplied, while model is kept apart. A vertex shader for
       the plug-in's own geometry needs both, applying the model matrix first. */
    float view_projection[16];
    /* Four integers for the part that is drawn into, and two after it for the size of the whole
       target. Use target_size when allocating buffers that must match the target, and viewport for
       placing the output in it. */
    int32_t viewport[4];
    int32_t target_size[2];
} KavoPluginDrawParams_s;

/* Item getter of the combo widget: sets *out_text (preset to null) to the
 * item's text, which must stay valid until the combo has drawn. */
typedef bool (*KavoPluginComboItemFn)(void* user_data, int32_t index, const char** out_text);

/* Settings slots at the start, then the widgets, then the block shared with update and draw. The
   widgets act on the GUI window open at the moment of the call, so their slots are of no use in a
   copy of the record kept for later. */
typedef struct KavoPluginGuiParams_s {
    void* plugin_state;
    bool (*get_setting_int)(const char* key, int32_t* out);
    bool (*get_setting_float)(const char* key, float* out);
    bool (*get_setting_string)(const char* key, char* buf, int32_t buf_len);
    void (*set_setting_int)(const char* key, int32_t value);
    void (*set_setting_float)(const char* key, float value);
    void (*set_setting_string)(const char* key, const char* value);
    bool (*project_directory)(char* buf, int32_t* len);
    bool (*plugin_directory)(char* buf, int32_t* len);
    int32_t (*get_application_type)(void);
    void (*set_has_crashed)(void);
    void (*set_gui_forced_hidden)(bool hidden);
    bool (*get_scene_option)(const char* path, char* buf, int32_t buf_len);
    bool (*set_scene_option)(const char* path, const char* value);
    void (*exit_application)(bool without_prompt);
    bool (*get_setting_string_ex)(const char* key, char* buf, int32_t* len);
    bool (*project_path)(char* buf, int32_t* len);
    const char* (*get_kavo_version)(void);
    KavoPluginFn reserved_90;
    uint8_t pad_98[32];
    /* Widget block (0xb8..0x1a0): the host's own widgets, drawn into the GUI
     * window open at the call. Labels show the text before "##"; texts and
     * arrays stay the plug-in's; a null label, value pointer or array draws
     * nothing and returns false. Render thread, inside the gui callback only. */
    void (*label)(const char* format, ...);
    bool (*button)(const char* label);
    bool (*inactive_button)(const char* label);
    /* Calls item for the texts, with index from 0 and user_data passed through. With a count of 3
       the valid indices are 0 to 2, and *current must be one of them to show a chosen entry. The
       getter's texts may not sit in one buffer that each call overwrites, since they are needed
       until the combo is drawn. */
    bool (*combo)(const char* label, int32_t* current, KavoPluginComboItemFn item, void* user_data, int32_t count);
    void (*inactive_combo)(const char* label);
    bool (*slider_int)(const char* label, int32_t* v, int32_t min, int32_t max, const char* format);
    bool (*slider_float)(const char* label, float* v, float min, float max, const char* format);
    /* Lacks the format argument that slider_float has at its end; otherwise the two are alike. */
    bool (*slider_float_fixed)(const char* label, float* v, float min, float max);
    bool (*checkbox)(const char* label, bool* v);
    /* Goes with tree_pop, which takes no argument and so closes whichever level is open. Keep the
       pop in the branch that belongs to the node, or the nesting of the widgets after it is wrong. */
    bool (*tree_node)(const char* label);
    void (*tree_pop)(void);
    bool (*drag_int)(const char* label, int32_t* v, float speed, int32_t min, int32_t max, const char* format);
    /* The number in the name is the length of v, which the widget may write in full. Passing the
       address of a single int32_t compiles, because the array parameter is a pointer, and lets the
       widget write past it. */
    bool (*drag_int2)(const char* label, int32_t v[2], float speed, int32_t min, int32_t max, const char* format);
    /* The one drag slot with a power argument after the format. The others end with the format. */
    bool (*plugin_entity_gui_drag_float)(const char* label, float* v, float speed, float min, float max,
                                         const char* format, float power);
    bool (*drag_float2)(const char* label, float v[2], float speed, float min, float max, const char* format);
    bool (*drag_float3)(const char* label, float v[3], float speed, float min, float max, const char* format);
    bool (*drag_float4)(const char* label, float v[4], float speed, float min, float max, const char* format);
    bool (*drag_float5)(const char* label, float v[5], float speed, float min, float max, const char* format);
    void (*same_line)(void);
    /* Edits the plug-in's buffer in place, and buffer_size has to be its real size. Since the
       widget is called anew for each drawn frame, the buffer must live in the plug-in's object; a
       local one would lose the text between frames. */
    bool (*input_text)(const char* label, char* buffer, int32_t buffer_size);
    /* The colour comes first and the format second. It is a printf-style call: a text from outside
       goes in as an argument of "%s", as a percent sign in the format itself would be taken for a
       conversion. */
    void (*text_colored)(const float* rgba, const char* format, ...);
    bool (*drag_int3)(const char* label, int32_t v[3], float speed, int32_t min, int32_t max, const char* format);
    bool (*drag_int4)(const char* label, int32_t v[4], float speed, int32_t min, int32_t max, const char* format);
    bool (*drag_int5)(const char* label, int32_t v[5], float speed, int32_t min, int32_t max, const char* format);
    /* Refers to the widget drawn last, so it belongs directly behind it, before the next widget is
       drawn. */
    void (*tooltip_if_last_item_hovered)(const char* format, ...);
    void (*graph)(const char* label, const float* values, int32_t count, float min, float max);
    /* Undo it with unindent and the same width. Nothing links the two calls, so a different width
       leaves the rest of the window shifted. */
    void (*indent)(float width);
    void (*unindent)(float width);
    /* Needs three floats, and color_edit4 needs four. A colour stored with its alpha can be given
       to either, but a colour of three floats just to this one. */
    bool (*color_edit3)(const char* label, float rgb[3]);
    bool (*color_edit4)(const char* label, float rgba[4]);
    /* Large gap behind the widgets, 0x7a8 bytes: new widgets have room here without touching the
       block at 0x950. */
    uint8_t pad_1a8[1960];
    /* Repeats the update record's block, 0x50 bytes lower than there. Changes to a signature must
       be made in all three copies: the checks at the end compare offsets, not types, and would not
       notice a difference. */
    bool (*camera_rig_rotation)(const char* selector, float euler_deg[3]);
    bool (*set_camera_rig_rotation)(const char* selector, const float euler_deg[3]);
    void (*set_separate_projections)(bool separate);
    bool (*plugin_set_curtain)(void);
    bool (*set_stitch_distance)(const char* selector, float distance);
    bool (*set_camera_brightness_target)(const char* selector, uint32_t stream_id, int32_t value);
    void (*camera_serial_numbers)(uint64_t* serials, int32_t* count);
    bool (*set_panorama_video_settings_string)(const char* selector, const char* settings_text);
    bool (*plugin_set_camera_calibration_string)(const char* target, const char* data);
    bool (*get_camera_view)(const char* selector, uint32_t stream_id, KavoPluginCameraView_s* out);
    bool (*set_camera_view)(const char* selector, int32_t stream_id, const KavoPluginCameraView_s* in);
    bool (*stream_crop)(const char* selector, int32_t stream_id, KavoPluginImageCrop_s* out);
    bool (*camera_temperature)(const char* selector, uint32_t stream_id, KavoCameraMetadata_s* out);
    bool (*camera_device_reading)(const char* selector, uint32_t stream_id, float* out);
    bool (*camera_frame_rate)(const char* selector, uint32_t stream_id, float* out);
    bool (*camera_last_valid_timestamp)(const char* selector, uint32_t stream_id, uint64_t* out_ns);
    void (*set_entity_enabled)(const char* path, bool enabled);
    void (*set_entity_local_matrix)(const char* path, const float m[16]);
    void (*set_virtual_camera_position)(const char* selector, const float p[3]);
    void (*set_virtual_camera_rotation)(const char* selector, const float euler_rad[3]);
    void (*set_virtual_camera_fov)(const char* selector, float fov_deg);
    void (*set_virtual_camera_resolution)(const char* selector, uint32_t width, int32_t height);
    void (*set_virtual_camera_circular_crop)(const char* selector, float value);
    void (*fault_codes)(int32_t* count, int32_t* codes);
    void (*set_hmd_camera_flag)(bool value);
    void (*inhibit_mouse_look)(void);
    void (*publish_data)(const char* name, const void* data, int32_t size);
    int32_t (*query_data)(const char* name, KavoQueryDataInfo_s* info, const void** data, int32_t expected_size);
    bool (*entity_exists)(const char* sel);
    bool (*entity_local_matrix)(const char* path, float m[16]);
    bool (*get_panorama_video_settings_string)(const char* sel, char* buf, int32_t* len);
    bool (*plugin_get_camera_rig_settings_string)(const char* sel, char* buf, int32_t* len);
    bool (*camera_current_timestamp)(const char* sel, uint32_t idx, uint64_t* ns);
    bool (*reserved_slot_1)(void);
    bool (*reserved_slot_2)(void);
    bool (*lltp_source_address)(const char* sel, uint32_t idx, char* buf, int32_t len);
    bool (*lltp_link_statistics)(const char* sel, uint32_t idx, void* entries, int32_t* count);
    bool (*scene_ids)(int32_t* ids, int32_t* count);
    int32_t (*active_scene_id)(void);
    bool (*set_active_scene)(int32_t id);
    bool (*scene_name)(int32_t id, char* buf, int32_t* len);
    bool (*start_recording)(void);
    void (*stop_recording)(void);
    bool (*set_raw_recording_size_limit_mb)(const char* sel, int32_t megabytes);
    bool (*enable_raw_recording_ring_buffer)(const char* sel);
    bool (*is_playback_running)(void);
    void (*resume_playback)(void);
    void (*pause_playback)(void);
    bool (*playback_times)(double* start_s, double* end_s, double* current_s);
    void (*seek_playback)(double seconds);
    void (*skip_playback)(double seconds);
    void (*set_playback_loop)(int32_t loop);
    bool (*zirodava_destination_ip)(char* buf, int32_t* len);
    bool (*camera_serial_number)(const char* sel, int32_t idx, uint64_t* serial);
    bool (*set_zirodava_frame_metadata)(const void* data, int32_t size);
    bool (*capture_control_two_values)(const char* sel, uint32_t idx, uint32_t a, uint32_t b);
    bool (*capture_control_float)(const char* sel, uint32_t idx, float value);
    bool (*capture_control_pointer)(const char* sel, uint32_t idx, void* data);
    void (*load_project)(const char* path);
    bool (*save_project)(void);
    bool (*project_has_unsaved_changes)(void);
    bool (*set_model_file)(const char* sel, const char* path);
    bool (*set_zirodava_bytes_in_flight_target)(float target);
    bool (*set_zirodava_bitrate_mbps)(float mbps);
    bool (*set_capture_state)(const char* sel, uint32_t idx, int32_t state);
    bool (*capture_state)(const char* sel, uint32_t idx, int32_t* state);
    void (*set_force_feedback_angle)(float angle);
    bool (*lltp_receive_statistics)(const char* sel, uint32_t idx, void* record);
    bool (*zirodava_state_value)(float* value);
    void (*start_zirodava)(void);
    void (*stop_zirodava)(void);
    bool (*is_zirodava_running)(void);
    bool (*set_zirodava_links_destination_ip)(const char* address);
    bool (*set_zirodava_links_destination_port)(int32_t port);
    int32_t (*zirodava_destination_port)(void);
    bool (*reserved_slot_3)(void);
    int32_t (*reserved_slot_4)(void);
    bool (*reserved_slot_5)(void);
    int32_t (*reserved_slot_6)(void);
    bool (*reserved_slot_7)(void);
    bool (*reserved_slot_8)(void);
    bool (*reserved_slot_9)(void);
    bool (*reserved_slot_10)(void);
    bool (*set_first_link_receive_port)(const char* sel, int32_t port);
    bool (*first_link_receive_port)(const char* sel, int32_t* port);
    bool (*reserved_slot_11)(void);
    bool (*reserved_slot_12)(void);
    bool (*reserved_slot_13)(void);
    bool (*reserved_slot_14)(void);
    bool (*is_recording)(void);
    void (*no_operation_b)(void);
    bool (*import_template)(const char* path);
    KavoLinkError (*link_count)(const char* sel, int32_t* count);
    KavoLinkError (*set_link_mode)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_mode)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*set_link_bind_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_bind_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_receive_port)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_receive_port)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*set_link_destination_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_destination_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_destination_port)(const char* sel, int32_t i, int32_t value);
    KavoLinkError (*link_destination_port)(const char* sel, int32_t i, int32_t* out);
    bool (*all_entity_uuids)(uint8_t (*uuids)[16], int32_t* count);
    const char* (*entity_type_name)(const char* sel);
    bool (*remote_zirodava_statistics)(const char* sel, void* out24);
    KavoLinkError (*set_link_encryption_private_key_path)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_private_key_path)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*add_link_encryption_allowed_public_key)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*remove_link_encryption_allowed_public_key)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_allowed_public_key_count)(const char* sel, int32_t i, int32_t* out);
    KavoLinkError (*link_encryption_allowed_public_key)(const char* sel, int32_t i, int32_t key_index, char* buf, int32_t* len);
    bool (*reserved_slot_15)(void);
    bool (*reserved_slot_16)(void);
    void (*set_hmd_draw_controllers)(bool value);
    bool (*set_clone_focus_center)(const char* sel, int32_t x, int32_t y);
    bool (*capture_texture_size)(const char* sel, uint32_t idx, int32_t size[2]);
    void (*set_bandwidth_mode)(int32_t mode);
    int32_t (*bandwidth_mode)(void);
    void (*set_force_feedback_force)(float force);
    bool (*set_clone_source)(const char* sel, uint32_t idx, const char* source_sel, uint32_t source_idx);
    bool (*entity_scene_id)(int32_t* scene_id);
    KavoLinkError (*set_link_encryption_internal_source_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_internal_source_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*set_link_encryption_internal_destination_ip)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_encryption_internal_destination_ip)(const char* sel, int32_t i, char* buf, int32_t* len);
    KavoLinkError (*add_link)(const char* sel);
    KavoLinkError (*remove_link)(const char* sel, int32_t i);
    bool (*instance_uuid)(uint8_t out[16]);
    KavoLinkError (*set_link_p2p_enabled)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_p2p_enabled)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*link_p2p_status)(const char* sel, int32_t i, KavoLinkP2PStatus_s* out);
    KavoLinkError (*set_link_p2p_stun_server)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*link_p2p_stun_server)(const char* sel, int32_t i, char* buf, int32_t* len);
    bool (*camera_rig_distance_to_floor)(const char* sel, float* distance);
    bool (*entity_name)(const char* path, char* buf, int32_t* len);
    bool (*camera_last_frame_timestamp)(const char* sel, uint32_t idx, uint64_t* ns);
    bool (*clone_remote_stream)(const char* sel, uint32_t idx, void* out20);
    bool (*remote_stream_packed_viewport)(const void* query20, void* out20);
    int32_t (*reserved_slot_17)(void);
    bool (*set_audio_receiving_enable)(const char* sel, bool enable);
    bool (*set_audio_sending_enable)(const char* sel, bool enable);
    bool (*recording_directory)(char* buf, int32_t* len);
    bool (*import_scene_file)(const char* path, int32_t scene_ids[2]);
    void (*remove_scene)(int32_t scene_id);
    KavoLinkError (*link_stats_interface)(const char* sel, int32_t i, KavoLinkStats_s* list);
    int32_t (*plugin_get_scene_param)(KavoSceneParam_s* list);
    int32_t (*plugin_set_scene_param)(KavoSceneParam_s* list);
    void (*close_project)(void);
    void (*add_entity)(uint8_t out[16], const char* config, const char* target);
    void (*remove_entity)(const char* selector);
    bool (*remote_camera_views)(const uint8_t first_uuid[16], const uint8_t second_uuid[16], int32_t* count,
                                KavoPluginCameraView_s* views, int32_t* status);
    bool (*set_external_geometry)(const char* entity, const float* vertices, int32_t float_count);
    bool (*parent_uuid)(const char* entity, uint8_t out[16]);
    bool (*entity_uuid)(const char* entity, uint8_t out[16]);
    bool (*gamepad_state)(uint32_t index, void* state60);
    void (*set_camera_fov)(float fov_degrees);
    void (*set_hmd_camera_value)(float value);
    void (*list_saved_camera_states)(KavoPluginCameraPose_s* poses, int32_t* count);
    void (*get_saved_camera_state)(int32_t index, KavoPluginCameraPose_s* out);
    void (*set_saved_camera_state)(int32_t index, const KavoPluginCameraPose_s* pose);
    void (*move_camera_to)(const KavoPluginCameraPose_s* target, float seconds);
    bool (*get_camera_pose)(KavoPluginCameraPose_s* out);
    bool (*get_camera_eye)(int32_t* out);
    void (*set_camera_eye)(int32_t eye);
    void (*set_gui_visible)(bool visible);
    void (*multiply_camera_transform)(const KavoPluginMat4_s* m);
    bool (*get_hmd_matrix)(KavoPluginMat4_s* out, bool camera_pose);
    uint8_t pad_e90[80];
    bool (*key_down)(int32_t key, const uint32_t* modifiers);
    bool (*key_pressed)(int32_t key, const uint32_t* modifiers);
    bool (*pressed_keys)(int32_t* keys, uint32_t* modifiers, int32_t* count);
    bool (*window_events)(KavoWindowEvent_s* events, int32_t* count);
    uint8_t pad_f00[24];
    int32_t (*com_channel_max_message_size)(void);
    void (*com_channel_send_message_raw)(const char* id, const void* data, int32_t size);
    int32_t (*com_channel_message_count)(const char* id);
    bool (*com_channel_message)(const char* id, int32_t index, void* buffer, int32_t size);
    bool (*com_channel_last_message)(const char* id, void* buffer, int32_t size);
    bool (*com_channel_var_size_msg)(const char* id, int32_t index, void* buffer, int32_t* size);
    bool (*com_channel_last_var_size_msg)(const char* id, void* buffer, int32_t* size);
    uint8_t pad_f50[80];
    /* These follow directly on the repeated block, at 0xfa0. The update record has the same relay
       functions at 0x15e0 and the draw record at 0x728, so the fixed distances that hold within
       the block do not hold here. */
    KavoLinkError (*clear_link_encryption_allowed_public_keys)(const char* sel, int32_t i);
    KavoLinkError (*set_link_to_relay_link)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_is_relay_link)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*set_link_send_to_relay)(const char* sel, int32_t i, bool value);
    KavoLinkError (*link_send_to_relay)(const char* sel, int32_t i, bool* out);
    KavoLinkError (*set_link_drop_outgoing_packets)(const char* sel, int32_t i, bool value);
    void (*set_mouse_cursor)(uint32_t cursor);
    KavoLinkError (*add_link_p2p_excluded_subnet)(const char* sel, int32_t i, const char* text);
    KavoLinkError (*clear_link_p2p_excluded_subnets)(const char* sel, int32_t i);
    bool (*get_dewarping)(const char* selector, bool* dewarping, float* fov_deg, float k[5], float offset[2],
                          float euler_deg[3]);
    bool (*set_dewarping)(const char* selector, bool dewarping, const float* fov_deg, const float k[5],
                          const float offset[2], const float euler_deg[3]);
    KavoLinkError (*link_time_since_last_received_packet_ns)(const char* sel, int32_t i, uint64_t* ns);
    /* 0x1000 and 1632 bytes make 5728, the full size of the record. */
    uint8_t pad_1000[1632];
} KavoPluginGuiParams_s;

/* A short list for cleaning up: settings, project, shared data and the uuid, but no widgets, no
   drawing and none of the camera and link slots. Anything a plug-in wants to change in the scene
   before it ends must be done in an earlier callback. */
typedef struct KavoPluginShutdownParams_s {
    void* plugin_state;
    bool (*get_setting_int)(const char* key, int32_t* out);
    bool (*get_setting_float)(const char* key, float* out);
    bool (*get_setting_string)(const char* key, char* buf, int32_t buf_len);
    void (*set_setting_int)(const char* key, int32_t value);
    void (*set_setting_float)(const char* key, float value);
    void (*set_setting_string)(const char* key, const char* value);
    bool (*project_directory)(char* buf, int32_t* len);
    bool (*plugin_directory)(char* buf, int32_t* len);
    int32_t (*get_application_type)(void);
    void (*set_has_crashed)(void);
    void (*set_gui_forced_hidden)(bool hidden);
    bool (*get_scene_option)(const char* path, char* buf, int32_t buf_len);
    bool (*set_scene_option)(const char* path, const char* value);
    void (*exit_application)(bool without_prompt);
    bool (*get_setting_string_ex)(const char* key, char* buf, int32_t* len);
    bool (*project_path)(char* buf, int32_t* len);
    /* Takes the place at 0x88 where the init, update and gui records have get_kavo_version, which
       moves down to 0x98 here. Another reason not to read this record through one of the other
       types. */
    void (*publish_data)(const char* name, const void* data, int32_t size);
    int32_t (*query_data)(const char* name, KavoQueryDataInfo_s* info, const void** data, int32_t expected_size);
    const char* (*get_kavo_version)(void);
    KavoPluginFn reserved_a0;
    bool (*instance_uuid)(uint8_t out[16]);
    /* Completes the agreed 1080 bytes. New slots would come from its front, starting at 0xb0. */
    uint8_t pad_b0[904];
} KavoPluginShutdownParams_s;
/* Serves two callbacks with the same type, save_settings and load_settings, and nothing in it
   tells which of them is running. A function registered for both could not know whether to fill
   the block or to read it, so use two functions. */
typedef struct KavoPluginSettingsParams_s {
    void* plugin_state;
    /* Not const, since save_settings has to write through it. Check size before copying a struct
       in or out, and keep pointers out of the block: their values mean nothing once it is loaded
       in another run. */
    uint8_t* data;  /* the instance's settings block */
    int32_t size;   /* bytes */
    uint8_t pad_14[4];
} KavoPluginSettingsParams_s;

/* Brings back one block that record_data was given. It has the same layout as the settings record,
   but data is const, as there is nothing to write back. */
typedef struct KavoPluginPlaybackDataParams_s {
    void* plugin_state;
    const uint8_t* data; /* one recorded block, valid during the call */
    /* Compare this with the size of the struct the plug-in expects before casting data: a
       recording made with another build of the plug-in may hold blocks of another length. */
    int32_t size;
    uint8_t pad_14[4];
} KavoPluginPlaybackDataParams_s;

/* As with the callback types below, the host builds the record for one call and passes its
   address. Keep the address of one's own object in plugin_state, but do not store params itself:
   after the return it points into a stack frame that no longer exists. */
typedef void (*KavoPluginInitFn)(KavoPluginInitParams_s* params);
typedef void (*KavoPluginUpdateFn)(KavoPluginUpdateParams_s* params);
typedef void (*KavoPluginDrawFn)(KavoPluginDrawParams_s* params);
typedef void (*KavoPluginGuiFn)(KavoPluginGuiParams_s* params);
typedef void (*KavoPluginShutdownFn)(KavoPluginShutdownParams_s* params);
/* Used for two fields of the descriptor, so the compiler cannot tell a save function from a load
   function put in the wrong field. */
typedef void (*KavoPluginSettingsFn)(KavoPluginSettingsParams_s* params);
typedef void (*KavoPluginPlaybackDataFn)(KavoPluginPlaybackDataParams_s* params);

/* ------------------------------------------------------------------ */
/* [SECTION] Registration */

/* What a library announces per entity type (and per global entity type).
 * The host reads bytes 0..139 only; a library may pass a larger zero-filled
 * block. */
typedef struct KavoPluginEntityDescriptor_s {
    /* The text form in groups of 8, 4, 4, 4 and 12 with four dashes makes 36 characters. The
       functions that take uint8_t[16] want the raw form, so this text has to be parsed first and
       must not be cast. */
    char uuid[37]; /* 36-character text and NUL */
    /* 37 and 35 make 72, a multiple of 8, so the first pointer follows without a gap. A longer
       name has to be cut to 34 characters and closed with a NUL; strncpy alone does not add one
       when the text fills the array. */
    char name[35]; /* NUL-terminated, at most 34 characters */
    /* The order of these fields is not the order of the calls: shutdown comes second. Fill the
       descriptor by field name. A callback the plug-in does not have is left null. */
    KavoPluginInitFn init;
    KavoPluginShutdownFn shutdown;
    KavoPluginUpdateFn update;
    KavoPluginDrawFn draw;
    KavoPluginGuiFn gui;
    KavoPluginPlaybackDataFn playback_data;
    /* Save and load sit side by side with the same type. Swapped, they compile, and the old
       settings would be overwritten or never read. */
    KavoPluginSettingsFn save_settings;
    KavoPluginSettingsFn load_settings;
    /* Unsigned here, while the size in KavoPluginSettingsParams_s is int32_t. Use sizeof of the
       settings struct, so that the number follows when a field is added. */
    uint32_t settings_size;
    uint8_t pad_8c[4];
} KavoPluginEntityDescriptor_s;
/* 136 bytes up to settings_size and its own 4 make 140. The pad behind it is left out, so nothing
   that matters may be put into those last 4 bytes. */
#define KAVO_PLUGIN_ENTITY_DESCRIPTOR_READ_BYTES 140

/* Starts with the same 72 bytes of uuid and name as the entity descriptor, but with fewer
   callbacks and in the generic type. Functions with arguments must be cast when they are stored,
   and the compiler then no longer compares their signatures. */
typedef struct KavoVideoCaptureDescriptor_s {
    char uuid[37];
    char name[35];
    KavoPluginFn init;
    KavoPluginFn shutdown;
    KavoPluginFn update;
    KavoPluginFn gui;
} KavoVideoCaptureDescriptor_s;
/* The whole struct: 72 bytes of text and four pointers of 8. There is no pad at the end to leave
   out, in contrast to the entity descriptor. */
#define KAVO_PLUGIN_CAPTURE_DESCRIPTOR_READ_BYTES 104

/* Handed to the library's register export. The library fills a descriptor per type and passes its
   address to the matching function. The struct is made of 16 pointers, three in use and 13 spare. */
typedef struct KavoPluginRegisterFunctions_s {
    void (*register_plugin_entity)(const KavoPluginEntityDescriptor_s* descriptor);
    /* Takes the same descriptor as register_plugin_entity, so the choice between an ordinary and a
       global entity type lies in which of the two functions is called, and nothing in the
       descriptor shows it. */
    void (*instantiate_global_entity)(const KavoPluginEntityDescriptor_s* descriptor);
    void (*register_video_capture)(const KavoVideoCaptureDescriptor_s* descriptor);
    KavoPluginFn reserved[13];
} KavoPluginRegisterFunctions_s;

/* ------------------------------------------------------------------ */
/* [SECTION] Global function table: kept by the host for its whole life, callable from
 * any thread. */

typedef struct KavoPluginGlobalFunctions_s {
    /* printf-style and callable from any thread, so worker threads can log through it too. Pass
       texts that come from elsewhere as an argument of "%s" and not as fmt. The compiler does not
       check the arguments against the format, since the pointer carries no attribute for it. */
    void (*plugin_log_info)(const char* fmt, ...);
    void (*plugin_log_warning)(const char* fmt, ...);
    void (*plugin_log_error)(const char* fmt, ...);
    /* The caller supplies the place itself: __FILE__, __func__ and __LINE__ in the order file,
       function, line. level takes one of the KAVO_PLUGIN_LOG values. Four strings appear in this
       call, so mind that the tag comes after the line number. */
    void (*plugin_log_ex)(int32_t level, const char* file, const char* function, int32_t line, const char* tag,
                          const char* fmt, ...);
    /* 15 empty places from 0x20 to 0x98. The name gives the offset of the first one. */
    KavoPluginFn reserved_20[15];
    bool (*copy_image)(const KavoPluginImage_s* src, KavoPluginImage_s* dst);
    /* Width and height are those of the output and are given apart from the image. With three
       bytes per pixel, 640 x 360 needs 691200 bytes in out, and out_size tells the function how
       much there is. On false the buffer should not be used. */
    bool (*image_to_rgb24)(const KavoPluginImage_s* image, uint32_t width, uint32_t height, uint8_t* out,
                           int32_t out_size);
    KavoPluginFn reserved_a8[16];
    void (*no_operation_global)(void);
    KavoPluginFn reserved_130[16];
    /* out comes first and the other arguments follow, with the pixel by value at the end. The
       caller provides the ray and should read it from there. */
    KavoPluginRay_s* (*camera_pixel_to_ray)(KavoPluginRay_s* out, const KavoPluginCameraView_s* view, int32_t width,
                                            int32_t height, KavoPluginVec2_s pixel);
    /* Two rays that run parallel have no single closest point, so test the result before using
       out. */
    bool (*ray_closest_point)(const KavoPluginRay_s* a, const KavoPluginRay_s* b, KavoPluginVec3_s* out);
    void (*mat4_multiply)(const KavoPluginMat4_s* a, const KavoPluginMat4_s* b, KavoPluginMat4_s* out);
    KavoPluginVec3_s* (*mat4_to_euler)(KavoPluginVec3_s* out, const KavoPluginMat4_s* m);
    /* 64 places, 512 bytes, which bring the next slot to 0x3d0. */
    KavoPluginFn reserved_1d0[64];
    /* What a virtual pinhole camera at a rig camera, aimed at target, sees of
     * source: width x height packed RGB pixels into out (out_size must be
     * exactly width x height x 3); fov is horizontal, in radians; crop may be null. */
    void (*sample_camera_view)(const KavoPluginCameraView_s* camera, const KavoPluginImageCrop_s* crop,
                               const KavoPluginImage_s* source, const KavoPluginMat4_s* model,
                               const KavoPluginVec3_s* target, const KavoPluginVec3_s* up, float fov, int32_t width,
                               int32_t height, uint8_t* out, int32_t out_size);
    /* The world ray through a pixel (x right, y down) of that virtual camera. */
    KavoPluginRay_s* (*view_pixel_to_ray)(KavoPluginRay_s* out, const KavoPluginCameraView_s* camera,
                                          const KavoPluginMat4_s* model, const KavoPluginVec3_s* target,
                                          const KavoPluginVec3_s* up, float fov, int32_t width, int32_t height,
                                          KavoPluginVec2_s pixel);
    /* 16 places between the sampling functions and the com channel functions; they end at 0x460. */
    KavoPluginFn reserved_3e0[16];
    /* The per-call records have com_channel_send_message_raw with the same arguments. This one is
       in the table that any thread may use, so a worker thread without a params record sends
       through it. */
    void (*com_channel_post_message)(const char* id, const void* data, int32_t size);
    void (*com_channel_flush_messages)(void);
    /* Blocks for up to timeout_ms, so call it from a thread of the plug-in's own: waiting in
       update or gui would hold up the frame. One buffer serves all requests, so it must be large
       enough for the largest expected_size among them. */
    int32_t (*com_channel_wait_message)(const KavoPluginComChannelRequest_s* requests, int32_t count, void* buffer,
                                        int32_t buffer_size, int32_t timeout_ms);
    /* Takes plain ids in place of request records and writes the length of the message to
       out_size. Read that many bytes of the buffer and no more, as the rest may be from an earlier
       message. */
    int32_t (*com_channel_wait_message_var)(const char* const* ids, int32_t count, void* buffer, int32_t buffer_size,
                                            int32_t* out_size, int32_t timeout_ms);
    /* An array of six function pointers, not a function that returns an array. It takes 48 bytes,
       from 0x480 to 0x4b0, and is called as returns_false[0](). */
    bool (*returns_false[6])(void);
    /* As com_channel_wait_message_var, and where the message it returns came
     * from into *origin (may be null). A plug-in that acts on what it
     * receives takes it only from the link's peer or an encrypted link. Null
     * in a host that cannot tell. */
    int32_t (*com_channel_wait_message_origin)(const char* const* ids, int32_t count, void* buffer,
                                               int32_t buffer_size, int32_t* out_size,
                                               KavoComChannelOrigin_s* origin, int32_t timeout_ms);
    /* Whether a settings text (a project received for the host to open, or
     * any settings document a plug-in reads) keeps the host's bounds on such
     * text, judged as the host's own reader judges every document before its
     * parser sees a byte: size, token lengths, group sizes, records in lists
     * and settings in all (as kavo.conf sets them), nesting, no NUL byte and
     * no @include directive. 0 when it does; -1 when it does not, with why
     * ("a document of more than 10000 records in lists (max_document_records
     * in kavo.conf) at line 9"), NUL-terminated and cut to why_size bytes,
     * in `why` (may be null). Null in a host that offers no such check. */
    int32_t (*check_settings_text)(const char* text, uint64_t size, char* why, int32_t why_size);
    /* 227 places to the end of the table. When one of them gets a function, the count goes down by
       one and the name changes with the new start, as the name gives the offset. */
    KavoPluginFn reserved_4c0[227];
} KavoPluginGlobalFunctions_s;

/* Exports of a plug-in library. */
typedef int32_t (*KavoPluginVersionFn)(void);
/* The library may keep the second pointer, as that table lives as long as the host. Nothing of the
   kind is said of the first, so registration should be finished before this function returns. */
typedef void (*KavoPluginRegisterFn)(const KavoPluginRegisterFunctions_s* register_functions,
                                     const KavoPluginGlobalFunctions_s* global_functions);

/* Log levels of plugin_log_ex. */
#define KAVO_PLUGIN_LOG_TRACE 0
/* The levels rise with severity from 0 to 5, so a threshold can be tested with a simple
   comparison: level >= KAVO_PLUGIN_LOG_WARNING lets 3, 4 and 5 through. */
#define KAVO_PLUGIN_LOG_DEBUG 1
#define KAVO_PLUGIN_LOG_INFO 2
#define KAVO_PLUGIN_LOG_WARNING 3
#define KAVO_PLUGIN_LOG_ERROR 4
#define KAVO_PLUGIN_LOG_CRITICAL 5

/* ------------------------------------------------------------------ */
/* [SECTION] Layout checks */

/* A includer may define KAVO_PLUGIN_ABI_OFFSET first to list the checked
 * fields as well (the host's tests enumerate every function slot so). */
#ifndef KAVO_PLUGIN_ABI_OFFSET
#define KAVO_PLUGIN_ABI_OFFSET(type, field, offset)                                                          \
    KAVO_PLUGIN_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")
#endif
/* Unlike the offset macro this one has no guard around it, so an includer that puts its own macro
   in place to list the fields still has the sizes checked. The text names the type, so a failed
   check shows at once which record is wrong. */
#define KAVO_PLUGIN_ABI_SIZE(type, size) KAVO_PLUGIN_STATIC_ASSERT(sizeof(type) == (size), #type " size")

/* C++ leaves the size of bool to the implementation. It matters here for the bool fields and for
   out pointers: a host writing one byte into a wider bool would leave the other bytes as they
   were. */
KAVO_PLUGIN_ABI_SIZE(bool, 1);
/* Rules out a 32-bit build, where each slot would take 4 bytes and every offset below would be
   wrong. This check fails early and with a clear text. */
KAVO_PLUGIN_ABI_SIZE(void*, 8);
KAVO_PLUGIN_ABI_SIZE(KavoPluginImage_s, 72);
KAVO_PLUGIN_ABI_SIZE(KavoImage_s, 24);
KAVO_PLUGIN_ABI_SIZE(KavoViewportInfo_s, 24);
KAVO_PLUGIN_ABI_SIZE(KavoPluginCameraPose_s, 24);
KAVO_PLUGIN_ABI_SIZE(KavoImageUploadOptions_s, 80);
/* The size matters beyond the record itself, as the list holds 32 of them in a row and the step
   between them is this number. */
KAVO_PLUGIN_ABI_SIZE(KavoPluginNeuralNetwork_s, 248);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginNeuralNetwork_s, inputs, 32);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginNeuralNetwork_s, input_count, 224);
/* 32 times 248. This one check covers the number of entries and the size of each together. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginNeuralNetworkList_s, count, 7936);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginTensor_s, layout, 48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginTensor_s, data, 56);
/* Three 8-byte steps from layout at 48: data at 56, size here at 64, then a pad, and run at 80. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginTensor_s, size, 64);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginTensor_s, run, 80);
/* The typedef decides the return type of the link functions. Were it changed to the enum itself,
   its size would be up to the compiler; this keeps it at four bytes. */
KAVO_PLUGIN_ABI_SIZE(KavoLinkError, 4);
KAVO_PLUGIN_ABI_SIZE(KavoLinkP2PStatus_s, 132);
KAVO_PLUGIN_ABI_SIZE(KavoLinkStats_s, 16);
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsLink_s, length, 16);
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsLink_s, entries, 24);
KAVO_PLUGIN_ABI_SIZE(KavoLinkStatsFrame_s, 48);
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsFrame_s, arrival_time_ns, 24);
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsFrame_s, counter, 40);
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsInterface_s, sender_address, 16);
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsInterface_s, sender_port, 20);
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsInterface_s, frames, 24);
/* 24 bytes of head and sender plus 64 frames of 48 bytes. A change to the frame record or to the
   number of frames shows up here. */
KAVO_PLUGIN_ABI_OFFSET(KavoLinkStatsInterface_s, last_seen_ns, 3096);
KAVO_PLUGIN_ABI_SIZE(KavoLinkStatsInterface_s, 3104);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginImage_s, timestamp, 8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginImage_s, pixel_format, 16);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginImage_s, planes, 24);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginImage_s, plane_sizes, 48);
/* Three 4-byte sizes after 48 put the strides at 60. They end at 72, the size checked above, so
   there is no pad at the end. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginImage_s, plane_strides, 60);
KAVO_PLUGIN_ABI_SIZE(KavoPluginRay_s, 24);
KAVO_PLUGIN_ABI_SIZE(KavoPluginCameraView_s, 88);
KAVO_PLUGIN_ABI_SIZE(KavoWindowEvent_s, 24);
KAVO_PLUGIN_ABI_SIZE(KavoPluginImageCrop_s, 20);
/* 4 of count, 200 of data, 4 of pad and 8 of value. */
KAVO_PLUGIN_ABI_SIZE(KavoCameraMetadata_s, 216);
KAVO_PLUGIN_ABI_OFFSET(KavoCameraMetadata_s, value, 208);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginCameraView_s, offset, 20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginCameraView_s, position, 28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginCameraView_s, rotation, 40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginCameraView_s, max_theta, 56);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginCameraView_s, global_position, 60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginCameraView_s, global_rotation, 72);
KAVO_PLUGIN_ABI_SIZE(KavoPluginComChannelRequest_s, 16);
KAVO_PLUGIN_ABI_SIZE(KavoComChannelOrigin_s, 64);
/* Characters need no alignment, so the text follows the 4-byte flags directly and fills the record
   up to 64. */
KAVO_PLUGIN_ABI_OFFSET(KavoComChannelOrigin_s, sender, 4);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginComChannelRequest_s, expected_size, 8);
KAVO_PLUGIN_ABI_SIZE(KavoImageCallbackData_s, 80);
/* The 72-byte image starts after the user pointer, which gives the 80 bytes checked for the whole
   record. */
KAVO_PLUGIN_ABI_OFFSET(KavoImageCallbackData_s, image, 8);
KAVO_PLUGIN_ABI_SIZE(KavoQueryDataInfo_s, 16);
KAVO_PLUGIN_ABI_OFFSET(KavoQueryDataInfo_s, frames_since_publish, 8);
KAVO_PLUGIN_ABI_SIZE(KavoPluginSettingsParams_s, 24);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginSettingsParams_s, data, 8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginSettingsParams_s, size, 16);
KAVO_PLUGIN_ABI_SIZE(KavoPluginPlaybackDataParams_s, 24);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginPlaybackDataParams_s, data, 8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginPlaybackDataParams_s, size, 16);
/* Directly behind the 37 bytes of uuid, at an odd offset, which is fine for a char array. If
   either text array changes its length, this check or the next one fails. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, name, 37);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, init, 72);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, shutdown, 80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, update, 88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, draw, 96);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, gui, 104);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, playback_data, 112);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, save_settings, 120);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, load_settings, 128);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginEntityDescriptor_s, settings_size, 136);
/* Four bytes more than the 140 the host reads, because a struct with pointers is rounded up to a
   multiple of 8. */
KAVO_PLUGIN_ABI_SIZE(KavoPluginEntityDescriptor_s, 144);
KAVO_PLUGIN_ABI_OFFSET(KavoVideoCaptureDescriptor_s, name, 37);
KAVO_PLUGIN_ABI_OFFSET(KavoVideoCaptureDescriptor_s, init, 72);
KAVO_PLUGIN_ABI_OFFSET(KavoVideoCaptureDescriptor_s, gui, 96);
KAVO_PLUGIN_ABI_SIZE(KavoVideoCaptureDescriptor_s, 104);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginRegisterFunctions_s, instantiate_global_entity, 8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginRegisterFunctions_s, register_video_capture, 16);
KAVO_PLUGIN_ABI_SIZE(KavoPluginRegisterFunctions_s, 128);
/* In this table each entry is one pointer, so an offset divided by 8 gives the slot's number: 0x98
   for copy_image is 152, slot 19. That is handy when a library is seen calling a wrong function in
   a debugger. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, plugin_log_info, 0x0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, plugin_log_warning, 0x8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, plugin_log_error, 0x10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, plugin_log_ex, 0x18);
/* Four logging slots and 15 reserved ones lie before it: 19 * 8 is 152. The checks behind each
   reserved array are what proves its length right. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, copy_image, 0x98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, image_to_rgb24, 0xa0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, no_operation_global, 0x128);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, camera_pixel_to_ray, 0x1b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, ray_closest_point, 0x1b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, mat4_multiply, 0x1c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, mat4_to_euler, 0x1c8);
/* 0x1d0 plus 64 slots of 8 bytes, 0x200, gives 0x3d0. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, sample_camera_view, 0x3d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, view_pixel_to_ray, 0x3d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, com_channel_post_message, 0x460);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, com_channel_flush_messages, 0x468);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, com_channel_wait_message, 0x470);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, com_channel_wait_message_var, 0x478);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, returns_false, 0x480);
/* Six pointers from 0x480 on take 0x30 bytes. Were returns_false declared with another length,
   this is the check that would fail. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, com_channel_wait_message_origin, 0x4b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, check_settings_text, 0x4b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGlobalFunctions_s, reserved_4c0, 0x4c0);
/* 0x4c0 is 1216, and 227 slots add 1816, which makes 3032 bytes or 379 slots. The offset checks
   cannot see the length of the last reserved array; this one does. */
KAVO_PLUGIN_ABI_SIZE(KavoPluginGlobalFunctions_s, 3032);
/* The remaining records are checked field by field. The pads themselves are not listed: a wrong
   pad length shows at the next named field. Add a line here for each new slot, since the list is
   also used to go through all function slots. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, plugin_state, 0x0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, get_setting_int, 0x8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, get_setting_float, 0x10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, get_setting_string, 0x18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_setting_int, 0x20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_setting_float, 0x28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_setting_string, 0x30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, project_directory, 0x38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, plugin_directory, 0x40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, get_application_type, 0x48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_has_crashed, 0x50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_gui_forced_hidden, 0x58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, get_scene_option, 0x60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_scene_option, 0x68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, exit_application, 0x70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, get_setting_string_ex, 0x78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, project_path, 0x80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, get_kavo_version, 0x88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, reserved_90, 0x90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, instance_uuid, 0x98);
/* 24 bytes of pad after instance_uuid, from 0xa0, lead here. The update record has the same slot
   at the same offset although its pad is 32 bytes long, because that one starts 8 bytes earlier. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, register_image_callback, 0xb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, no_operation, 0xc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, register_shutdown_callback, 0xc8);
/* From 0xd0, 120 bytes or 0x78 lead to 0x148. This slot and the four after it have equal offsets
   in the init and update records. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, plugin_upload_image, 0x148);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, load_fonts, 0x150);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_image_gl_texture, 0x158);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, plugin_upload_image_ex, 0x160);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, register_draw_shader, 0x168);
/* 0x170 plus 104 bytes. In the update record the same field has to be at 0x178, so copying this
   line across without changing the number would fail. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, gl_loader, 0x1d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, publish_data, 0x1e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, query_data, 0x1e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginInitParams_s, set_window_title, 0x1f0);
/* 0x1f8 is 504, and with the 992 spare bytes that is 1496. */
KAVO_PLUGIN_ABI_SIZE(KavoPluginInitParams_s, 1496);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_state, 0x0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_setting_int, 0x8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_setting_float, 0x10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_setting_string, 0x18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_setting_int, 0x20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_setting_float, 0x28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_setting_string, 0x30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, project_directory, 0x38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_directory, 0x40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_application_type, 0x48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_has_crashed, 0x50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_gui_forced_hidden, 0x58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_scene_option, 0x60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_scene_option, 0x68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, exit_application, 0x70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_setting_string_ex, 0x78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, project_path, 0x80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_kavo_version, 0x88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_90, 0x90);
/* 32 bytes of pad follow the reserved slot at 0x90, which itself ends at 0x98. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, register_image_callback, 0xb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, no_operation, 0xc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, register_shutdown_callback, 0xc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_upload_image, 0x148);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, load_fonts, 0x150);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_image_gl_texture, 0x158);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_upload_image_ex, 0x160);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, register_draw_shader, 0x168);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, gl_loader, 0x178);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, capture_gl_texture, 0x180);
/* The 80 bytes before it start at 0x188, behind capture_gl_texture. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, record_data, 0x1d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reset_view_to_default, 0x1e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_camera_fov_range_and_pose, 0x1e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, mouse_ray, 0x1f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_ray, 0x1f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, mouse_pressed_since_last_swap, 0x200);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, mouse_pos, 0x208);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, mouse_released_since_last_swap, 0x210);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, downloaded_image, 0x218);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, downloaded_image_ray, 0x220);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, monitor_rects, 0x228);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, viewport_info, 0x230);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, mouse_pos_pixels, 0x238);
/* 960 bytes is 0x3c0, and from 0x240 that reaches the round offset 0x600, where the drawing state
   slots start. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_depth_test, 0x600);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_depth_write, 0x608);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, push_transform, 0x610);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, pop_transform, 0x618);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, begin_screen_space, 0x620);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, end_screen_space, 0x628);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_draw_order, 0x630);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_tint, 0x638);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, use_draw_shader, 0x640);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reset_draw_shader, 0x648);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, blur_background, 0x650);
/* Behind blur_background, 72 bytes from 0x658. The shapes that follow are 26 slots in a row
   without a gap, up to 0x768. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_line, 0x6a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_torus_segment, 0x6a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_torus, 0x6b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rect_outline, 0x6b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rect, 0x6c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rect_outline_rounded, 0x6c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_image, 0x6d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_text_oriented, 0x6d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_text_facing, 0x6e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_text, 0x6e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_text_aligned, 0x6f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_axis_shape, 0x6f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_polyline, 0x700);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rect_outline_2, 0x708);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rounded_rect_outline, 0x710);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rect_3d, 0x718);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rect_outline_rounded_3d, 0x720);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rect_outline_3d, 0x728);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_rounded_rect_outline_3d, 0x730);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_box, 0x738);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_triangles, 0x740);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, begin_pixel_space, 0x748);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, end_pixel_space, 0x750);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_capture_image, 0x758);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_triangles_uv, 0x760);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, draw_capture_image_uv, 0x768);
/* 400 bytes is 0x190, counted from 0x770. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, last_shape_hovered, 0x900);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, last_shape_clicked, 0x908);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, last_shape_held, 0x910);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remove_last_shape, 0x918);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, text_size, 0x920);
/* The start of the block that is repeated in the draw and gui records. To check a new line for one
   of them, take 0x8e8 or 0x50 from the offset given here. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_rig_rotation, 0x9a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_camera_rig_rotation, 0x9a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_separate_projections, 0x9b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_set_curtain, 0x9b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_stitch_distance, 0x9c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_camera_brightness_target, 0x9c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_serial_numbers, 0x9d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_panorama_video_settings_string, 0x9d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_set_camera_calibration_string, 0x9e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_camera_view, 0x9e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_camera_view, 0x9f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, stream_crop, 0x9f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_temperature, 0xa00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_device_reading, 0xa08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_frame_rate, 0xa10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_last_valid_timestamp, 0xa18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_entity_enabled, 0xa20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_entity_local_matrix, 0xa28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_virtual_camera_position, 0xa30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_virtual_camera_rotation, 0xa38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_virtual_camera_fov, 0xa40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_virtual_camera_resolution, 0xa48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_virtual_camera_circular_crop, 0xa50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, fault_codes, 0xa58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_hmd_camera_flag, 0xa60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, inhibit_mouse_look, 0xa68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, publish_data, 0xa70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, query_data, 0xa78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, entity_exists, 0xa80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, entity_local_matrix, 0xa88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_panorama_video_settings_string, 0xa90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_get_camera_rig_settings_string, 0xa98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_current_timestamp, 0xaa0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_1, 0xaa8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_2, 0xab0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, lltp_source_address, 0xab8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, lltp_link_statistics, 0xac0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, scene_ids, 0xac8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, active_scene_id, 0xad0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_active_scene, 0xad8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, scene_name, 0xae0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, start_recording, 0xae8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, stop_recording, 0xaf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_raw_recording_size_limit_mb, 0xaf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, enable_raw_recording_ring_buffer, 0xb00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, is_playback_running, 0xb08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, resume_playback, 0xb10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, pause_playback, 0xb18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, playback_times, 0xb20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, seek_playback, 0xb28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, skip_playback, 0xb30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_playback_loop, 0xb38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, zirodava_destination_ip, 0xb40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_serial_number, 0xb48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_zirodava_frame_metadata, 0xb50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, capture_control_two_values, 0xb58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, capture_control_float, 0xb60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, capture_control_pointer, 0xb68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, load_project, 0xb70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, save_project, 0xb78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, project_has_unsaved_changes, 0xb80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_model_file, 0xb88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_zirodava_bytes_in_flight_target, 0xb90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_zirodava_bitrate_mbps, 0xb98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_capture_state, 0xba0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, capture_state, 0xba8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_force_feedback_angle, 0xbb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, lltp_receive_statistics, 0xbb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, zirodava_state_value, 0xbc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, start_zirodava, 0xbc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, stop_zirodava, 0xbd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, is_zirodava_running, 0xbd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_zirodava_links_destination_ip, 0xbe0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_zirodava_links_destination_port, 0xbe8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, zirodava_destination_port, 0xbf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_3, 0xbf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_4, 0xc00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_5, 0xc08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_6, 0xc10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_7, 0xc18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_8, 0xc20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_9, 0xc28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_10, 0xc30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_first_link_receive_port, 0xc38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, first_link_receive_port, 0xc40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_11, 0xc48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_12, 0xc50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_13, 0xc58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_14, 0xc60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, is_recording, 0xc68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, no_operation_b, 0xc70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, import_template, 0xc78);
/* The link slots start here and step by 8. Within the block a slot's offset can be found by
   counting: add_link is 34 slots further on, 0xc80 plus 0x110, which is 0xd90. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_count, 0xc80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_mode, 0xc88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_mode, 0xc90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_bind_ip, 0xc98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_bind_ip, 0xca0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_receive_port, 0xca8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_receive_port, 0xcb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_destination_ip, 0xcb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_destination_ip, 0xcc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_destination_port, 0xcc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_destination_port, 0xcd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, all_entity_uuids, 0xcd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, entity_type_name, 0xce0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remote_zirodava_statistics, 0xce8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_encryption_private_key_path, 0xcf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_encryption_private_key_path, 0xcf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, add_link_encryption_allowed_public_key, 0xd00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remove_link_encryption_allowed_public_key, 0xd08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_encryption_allowed_public_key_count, 0xd10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_encryption_allowed_public_key, 0xd18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_15, 0xd20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_16, 0xd28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_hmd_draw_controllers, 0xd30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_clone_focus_center, 0xd38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, capture_texture_size, 0xd40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_bandwidth_mode, 0xd48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, bandwidth_mode, 0xd50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_force_feedback_force, 0xd58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_clone_source, 0xd60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, entity_scene_id, 0xd68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_encryption_internal_source_ip, 0xd70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_encryption_internal_source_ip, 0xd78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_encryption_internal_destination_ip, 0xd80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_encryption_internal_destination_ip, 0xd88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, add_link, 0xd90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remove_link, 0xd98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, instance_uuid, 0xda0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_p2p_enabled, 0xda8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_p2p_enabled, 0xdb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_p2p_status, 0xdb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_p2p_stun_server, 0xdc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_p2p_stun_server, 0xdc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_rig_distance_to_floor, 0xdd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, entity_name, 0xdd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, camera_last_frame_timestamp, 0xde0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, clone_remote_stream, 0xde8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remote_stream_packed_viewport, 0xdf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, reserved_slot_17, 0xdf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_audio_receiving_enable, 0xe00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_audio_sending_enable, 0xe08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, recording_directory, 0xe10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, import_scene_file, 0xe18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remove_scene, 0xe20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_stats_interface, 0xe28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_get_scene_param, 0xe30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, plugin_set_scene_param, 0xe38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, close_project, 0xe40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, add_entity, 0xe48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remove_entity, 0xe50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remote_camera_views, 0xe58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_external_geometry, 0xe60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, parent_uuid, 0xe68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, entity_uuid, 0xe70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, gamepad_state, 0xe78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_camera_fov, 0xe80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_hmd_camera_value, 0xe88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, list_saved_camera_states, 0xe90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_saved_camera_state, 0xe98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_saved_camera_state, 0xea0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, move_camera_to, 0xea8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_camera_pose, 0xeb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_camera_eye, 0xeb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_camera_eye, 0xec0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_gui_visible, 0xec8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, multiply_camera_transform, 0xed0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_hmd_matrix, 0xed8);
/* 0xed8 is the last slot before the gap; its end at 0xee0 plus 80 bytes gives 0xf30. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, key_down, 0xf30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, key_pressed, 0xf38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, pressed_keys, 0xf40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, window_events, 0xf48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, com_channel_max_message_size, 0xf68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, com_channel_send_message_raw, 0xf70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, com_channel_message_count, 0xf78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, com_channel_message, 0xf80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, com_channel_last_message, 0xf88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, com_channel_var_size_msg, 0xf90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, com_channel_last_var_size_msg, 0xf98);
/* Here the repeated block has ended: 0x9a0 plus its 0x650 bytes. From this line on the update
   record goes its own way. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_mouse_cursor, 0xff0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_window_title, 0xff8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_dewarping, 0x1000);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_dewarping, 0x1008);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, intercept_window_close, 0x1010);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, window_close_intercepted, 0x1018);
/* 0x1020 plus 1472 bytes, which is 0x5c0, the second largest gap of the file's records after the
   one behind the gui widgets and that record's own tail aside. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, clear_link_encryption_allowed_public_keys, 0x15e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_to_relay_link, 0x15e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_is_relay_link, 0x15f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_send_to_relay, 0x15f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_send_to_relay, 0x1600);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_link_drop_outgoing_packets, 0x1608);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, add_link_p2p_excluded_subnet, 0x1610);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, clear_link_p2p_excluded_subnets, 0x1618);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, link_time_since_last_received_packet_ns, 0x1620);
/* One empty place of 8 bytes lies between the link functions and the network functions. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, add_neural_network, 0x1630);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, remove_neural_network, 0x1638);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_neural_network_path, 0x1640);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_neural_network_input, 0x1648);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, neural_network_tensor, 0x1650);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, trigger_neural_network, 0x1658);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, get_neural_network, 0x1660);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, list_neural_networks, 0x1668);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, set_neural_network_dla_core, 0x1670);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, model, 0x16b0);
/* A double needs an offset that is a multiple of 8. The 16 floats of model take 64 bytes from
   0x16b0, so none is lost in between. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginUpdateParams_s, delta_time, 0x16f0);
/* 0x16f8 is 5880, plus 248 spare bytes. */
KAVO_PLUGIN_ABI_SIZE(KavoPluginUpdateParams_s, 6128);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, plugin_state, 0x0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_setting_int, 0x8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_setting_float, 0x10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_setting_string, 0x18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_setting_int, 0x20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_setting_float, 0x28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_setting_string, 0x30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, project_directory, 0x38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, plugin_directory, 0x40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_application_type, 0x48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_has_crashed, 0x50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_gui_forced_hidden, 0x58);
/* The first place where the draw record differs from the update record: the number 0x60 is right
   here, though the same offset belongs to get_scene_option elsewhere. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_kavo_version, 0x60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, gl_loader, 0x68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, capture_gl_texture, 0x70);
/* Behind capture_gl_texture, 64 bytes from 0x78. All lines from here to
   com_channel_last_var_size_msg are the update record's offsets less 0x8e8. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_rig_rotation, 0xb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_camera_rig_rotation, 0xc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_separate_projections, 0xc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, plugin_set_curtain, 0xd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_stitch_distance, 0xd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_camera_brightness_target, 0xe0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_serial_numbers, 0xe8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_panorama_video_settings_string, 0xf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, plugin_set_camera_calibration_string, 0xf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_camera_view, 0x100);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_camera_view, 0x108);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, stream_crop, 0x110);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_temperature, 0x118);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_device_reading, 0x120);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_frame_rate, 0x128);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_last_valid_timestamp, 0x130);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_entity_enabled, 0x138);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_entity_local_matrix, 0x140);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_virtual_camera_position, 0x148);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_virtual_camera_rotation, 0x150);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_virtual_camera_fov, 0x158);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_virtual_camera_resolution, 0x160);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_virtual_camera_circular_crop, 0x168);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, fault_codes, 0x170);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_hmd_camera_flag, 0x178);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, inhibit_mouse_look, 0x180);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, publish_data, 0x188);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, query_data, 0x190);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, entity_exists, 0x198);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, entity_local_matrix, 0x1a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_panorama_video_settings_string, 0x1a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, plugin_get_camera_rig_settings_string, 0x1b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_current_timestamp, 0x1b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_1, 0x1c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_2, 0x1c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, lltp_source_address, 0x1d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, lltp_link_statistics, 0x1d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, scene_ids, 0x1e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, active_scene_id, 0x1e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_active_scene, 0x1f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, scene_name, 0x1f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, start_recording, 0x200);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, stop_recording, 0x208);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_raw_recording_size_limit_mb, 0x210);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, enable_raw_recording_ring_buffer, 0x218);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, is_playback_running, 0x220);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, resume_playback, 0x228);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, pause_playback, 0x230);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, playback_times, 0x238);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, seek_playback, 0x240);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, skip_playback, 0x248);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_playback_loop, 0x250);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, zirodava_destination_ip, 0x258);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_serial_number, 0x260);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_zirodava_frame_metadata, 0x268);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, capture_control_two_values, 0x270);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, capture_control_float, 0x278);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, capture_control_pointer, 0x280);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, load_project, 0x288);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, save_project, 0x290);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, project_has_unsaved_changes, 0x298);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_model_file, 0x2a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_zirodava_bytes_in_flight_target, 0x2a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_zirodava_bitrate_mbps, 0x2b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_capture_state, 0x2b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, capture_state, 0x2c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_force_feedback_angle, 0x2c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, lltp_receive_statistics, 0x2d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, zirodava_state_value, 0x2d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, start_zirodava, 0x2e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, stop_zirodava, 0x2e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, is_zirodava_running, 0x2f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_zirodava_links_destination_ip, 0x2f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_zirodava_links_destination_port, 0x300);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, zirodava_destination_port, 0x308);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_3, 0x310);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_4, 0x318);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_5, 0x320);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_6, 0x328);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_7, 0x330);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_8, 0x338);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_9, 0x340);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_10, 0x348);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_first_link_receive_port, 0x350);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, first_link_receive_port, 0x358);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_11, 0x360);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_12, 0x368);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_13, 0x370);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_14, 0x378);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, is_recording, 0x380);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, no_operation_b, 0x388);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, import_template, 0x390);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_count, 0x398);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_mode, 0x3a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_mode, 0x3a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_bind_ip, 0x3b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_bind_ip, 0x3b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_receive_port, 0x3c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_receive_port, 0x3c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_destination_ip, 0x3d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_destination_ip, 0x3d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_destination_port, 0x3e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_destination_port, 0x3e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, all_entity_uuids, 0x3f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, entity_type_name, 0x3f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, remote_zirodava_statistics, 0x400);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_encryption_private_key_path, 0x408);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_encryption_private_key_path, 0x410);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, add_link_encryption_allowed_public_key, 0x418);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, remove_link_encryption_allowed_public_key, 0x420);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_encryption_allowed_public_key_count, 0x428);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_encryption_allowed_public_key, 0x430);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_15, 0x438);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_16, 0x440);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_hmd_draw_controllers, 0x448);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_clone_focus_center, 0x450);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, capture_texture_size, 0x458);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_bandwidth_mode, 0x460);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, bandwidth_mode, 0x468);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_force_feedback_force, 0x470);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_clone_source, 0x478);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, entity_scene_id, 0x480);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_encryption_internal_source_ip, 0x488);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_encryption_internal_source_ip, 0x490);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_encryption_internal_destination_ip, 0x498);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_encryption_internal_destination_ip, 0x4a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, add_link, 0x4a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, remove_link, 0x4b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, instance_uuid, 0x4b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_p2p_enabled, 0x4c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_p2p_enabled, 0x4c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_p2p_status, 0x4d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_p2p_stun_server, 0x4d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_p2p_stun_server, 0x4e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_rig_distance_to_floor, 0x4e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, entity_name, 0x4f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, camera_last_frame_timestamp, 0x4f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, clone_remote_stream, 0x500);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, remote_stream_packed_viewport, 0x508);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_slot_17, 0x510);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_audio_receiving_enable, 0x518);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_audio_sending_enable, 0x520);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, recording_directory, 0x528);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, import_scene_file, 0x530);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, remove_scene, 0x538);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_stats_interface, 0x540);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, plugin_get_scene_param, 0x548);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, plugin_set_scene_param, 0x550);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, close_project, 0x558);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, add_entity, 0x560);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, remove_entity, 0x568);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, remote_camera_views, 0x570);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_external_geometry, 0x578);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, parent_uuid, 0x580);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, entity_uuid, 0x588);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, gamepad_state, 0x590);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_camera_fov, 0x598);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_hmd_camera_value, 0x5a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, list_saved_camera_states, 0x5a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_saved_camera_state, 0x5b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_saved_camera_state, 0x5b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, move_camera_to, 0x5c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_camera_pose, 0x5c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_camera_eye, 0x5d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_camera_eye, 0x5d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_gui_visible, 0x5e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, multiply_camera_transform, 0x5e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_hmd_matrix, 0x5f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, key_down, 0x648);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, key_pressed, 0x650);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, pressed_keys, 0x658);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, window_events, 0x660);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, com_channel_max_message_size, 0x680);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, com_channel_send_message_raw, 0x688);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, com_channel_message_count, 0x690);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, com_channel_message, 0x698);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, com_channel_last_message, 0x6a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, com_channel_var_size_msg, 0x6a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, com_channel_last_var_size_msg, 0x6b0);
/* 0xb8 plus the block's 0x650 bytes. The pad that closes the block is counted in, so this is the
   first slot that belongs to the draw record alone. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_scene_option, 0x708);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_scene_option, 0x710);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, exit_application, 0x718);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_setting_string_ex, 0x720);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, clear_link_encryption_allowed_public_keys, 0x728);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_to_relay_link, 0x730);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_is_relay_link, 0x738);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_send_to_relay, 0x740);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_send_to_relay, 0x748);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_link_drop_outgoing_packets, 0x750);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, project_path, 0x758);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_mouse_cursor, 0x760);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, add_link_p2p_excluded_subnet, 0x768);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, clear_link_p2p_excluded_subnets, 0x770);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, reserved_778, 0x778);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, get_dewarping, 0x780);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, set_dewarping, 0x788);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, link_time_since_last_received_packet_ns, 0x790);
/* 0x798 plus 1432 bytes of spare room, 0x598. The values behind it depend on that length, so this
   is the line that fails when a slot was added and the pad not shortened. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, model, 0xd30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, view_projection, 0xd70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, viewport, 0xdb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginDrawParams_s, target_size, 0xdc0);
/* 0xdc0 plus two integers is 0xdc8, or 3528, already a multiple of 8. There is no spare room at
   the end of this record, which is why new slots go in before the matrices. */
KAVO_PLUGIN_ABI_SIZE(KavoPluginDrawParams_s, 3528);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_state, 0x0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_setting_int, 0x8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_setting_float, 0x10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_setting_string, 0x18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_setting_int, 0x20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_setting_float, 0x28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_setting_string, 0x30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, project_directory, 0x38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_directory, 0x40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_application_type, 0x48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_has_crashed, 0x50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_gui_forced_hidden, 0x58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_scene_option, 0x60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_scene_option, 0x68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, exit_application, 0x70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_setting_string_ex, 0x78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, project_path, 0x80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_kavo_version, 0x88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_90, 0x90);
/* The widgets start where the init and update records have register_image_callback. From here the
   slots run without a gap to color_edit4 at 0x1a0, 30 in all. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, label, 0xb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, button, 0xc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, inactive_button, 0xc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, combo, 0xd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, inactive_combo, 0xd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, slider_int, 0xe0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, slider_float, 0xe8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, slider_float_fixed, 0xf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, checkbox, 0xf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, tree_node, 0x100);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, tree_pop, 0x108);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_int, 0x110);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_int2, 0x118);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_entity_gui_drag_float, 0x120);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_float2, 0x128);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_float3, 0x130);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_float4, 0x138);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_float5, 0x140);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, same_line, 0x148);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, input_text, 0x150);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, text_colored, 0x158);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_int3, 0x160);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_int4, 0x168);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, drag_int5, 0x170);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, tooltip_if_last_item_hovered, 0x178);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, graph, 0x180);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, indent, 0x188);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, unindent, 0x190);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, color_edit3, 0x198);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, color_edit4, 0x1a0);
/* 0x1a8 plus 1960 bytes. The lines from here on are the update record's offsets less 0x50. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_rig_rotation, 0x950);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_camera_rig_rotation, 0x958);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_separate_projections, 0x960);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_set_curtain, 0x968);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_stitch_distance, 0x970);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_camera_brightness_target, 0x978);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_serial_numbers, 0x980);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_panorama_video_settings_string, 0x988);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_set_camera_calibration_string, 0x990);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_camera_view, 0x998);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_camera_view, 0x9a0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, stream_crop, 0x9a8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_temperature, 0x9b0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_device_reading, 0x9b8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_frame_rate, 0x9c0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_last_valid_timestamp, 0x9c8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_entity_enabled, 0x9d0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_entity_local_matrix, 0x9d8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_virtual_camera_position, 0x9e0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_virtual_camera_rotation, 0x9e8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_virtual_camera_fov, 0x9f0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_virtual_camera_resolution, 0x9f8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_virtual_camera_circular_crop, 0xa00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, fault_codes, 0xa08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_hmd_camera_flag, 0xa10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, inhibit_mouse_look, 0xa18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, publish_data, 0xa20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, query_data, 0xa28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, entity_exists, 0xa30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, entity_local_matrix, 0xa38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_panorama_video_settings_string, 0xa40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_get_camera_rig_settings_string, 0xa48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_current_timestamp, 0xa50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_1, 0xa58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_2, 0xa60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, lltp_source_address, 0xa68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, lltp_link_statistics, 0xa70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, scene_ids, 0xa78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, active_scene_id, 0xa80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_active_scene, 0xa88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, scene_name, 0xa90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, start_recording, 0xa98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, stop_recording, 0xaa0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_raw_recording_size_limit_mb, 0xaa8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, enable_raw_recording_ring_buffer, 0xab0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, is_playback_running, 0xab8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, resume_playback, 0xac0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, pause_playback, 0xac8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, playback_times, 0xad0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, seek_playback, 0xad8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, skip_playback, 0xae0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_playback_loop, 0xae8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, zirodava_destination_ip, 0xaf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_serial_number, 0xaf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_zirodava_frame_metadata, 0xb00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, capture_control_two_values, 0xb08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, capture_control_float, 0xb10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, capture_control_pointer, 0xb18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, load_project, 0xb20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, save_project, 0xb28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, project_has_unsaved_changes, 0xb30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_model_file, 0xb38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_zirodava_bytes_in_flight_target, 0xb40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_zirodava_bitrate_mbps, 0xb48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_capture_state, 0xb50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, capture_state, 0xb58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_force_feedback_angle, 0xb60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, lltp_receive_statistics, 0xb68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, zirodava_state_value, 0xb70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, start_zirodava, 0xb78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, stop_zirodava, 0xb80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, is_zirodava_running, 0xb88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_zirodava_links_destination_ip, 0xb90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_zirodava_links_destination_port, 0xb98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, zirodava_destination_port, 0xba0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_3, 0xba8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_4, 0xbb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_5, 0xbb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_6, 0xbc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_7, 0xbc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_8, 0xbd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_9, 0xbd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_10, 0xbe0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_first_link_receive_port, 0xbe8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, first_link_receive_port, 0xbf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_11, 0xbf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_12, 0xc00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_13, 0xc08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_14, 0xc10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, is_recording, 0xc18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, no_operation_b, 0xc20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, import_template, 0xc28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_count, 0xc30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_mode, 0xc38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_mode, 0xc40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_bind_ip, 0xc48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_bind_ip, 0xc50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_receive_port, 0xc58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_receive_port, 0xc60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_destination_ip, 0xc68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_destination_ip, 0xc70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_destination_port, 0xc78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_destination_port, 0xc80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, all_entity_uuids, 0xc88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, entity_type_name, 0xc90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, remote_zirodava_statistics, 0xc98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_encryption_private_key_path, 0xca0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_encryption_private_key_path, 0xca8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, add_link_encryption_allowed_public_key, 0xcb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, remove_link_encryption_allowed_public_key, 0xcb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_encryption_allowed_public_key_count, 0xcc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_encryption_allowed_public_key, 0xcc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_15, 0xcd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_16, 0xcd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_hmd_draw_controllers, 0xce0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_clone_focus_center, 0xce8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, capture_texture_size, 0xcf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_bandwidth_mode, 0xcf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, bandwidth_mode, 0xd00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_force_feedback_force, 0xd08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_clone_source, 0xd10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, entity_scene_id, 0xd18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_encryption_internal_source_ip, 0xd20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_encryption_internal_source_ip, 0xd28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_encryption_internal_destination_ip, 0xd30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_encryption_internal_destination_ip, 0xd38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, add_link, 0xd40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, remove_link, 0xd48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, instance_uuid, 0xd50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_p2p_enabled, 0xd58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_p2p_enabled, 0xd60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_p2p_status, 0xd68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_p2p_stun_server, 0xd70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_p2p_stun_server, 0xd78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_rig_distance_to_floor, 0xd80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, entity_name, 0xd88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, camera_last_frame_timestamp, 0xd90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, clone_remote_stream, 0xd98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, remote_stream_packed_viewport, 0xda0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, reserved_slot_17, 0xda8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_audio_receiving_enable, 0xdb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_audio_sending_enable, 0xdb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, recording_directory, 0xdc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, import_scene_file, 0xdc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, remove_scene, 0xdd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_stats_interface, 0xdd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_get_scene_param, 0xde0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, plugin_set_scene_param, 0xde8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, close_project, 0xdf0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, add_entity, 0xdf8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, remove_entity, 0xe00);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, remote_camera_views, 0xe08);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_external_geometry, 0xe10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, parent_uuid, 0xe18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, entity_uuid, 0xe20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, gamepad_state, 0xe28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_camera_fov, 0xe30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_hmd_camera_value, 0xe38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, list_saved_camera_states, 0xe40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_saved_camera_state, 0xe48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_saved_camera_state, 0xe50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, move_camera_to, 0xe58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_camera_pose, 0xe60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_camera_eye, 0xe68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_camera_eye, 0xe70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_gui_visible, 0xe78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, multiply_camera_transform, 0xe80);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_hmd_matrix, 0xe88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, key_down, 0xee0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, key_pressed, 0xee8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, pressed_keys, 0xef0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, window_events, 0xef8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, com_channel_max_message_size, 0xf18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, com_channel_send_message_raw, 0xf20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, com_channel_message_count, 0xf28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, com_channel_message, 0xf30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, com_channel_last_message, 0xf38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, com_channel_var_size_msg, 0xf40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, com_channel_last_var_size_msg, 0xf48);
/* Ends the repeated block here: 0x950 plus 0x650. The dozen slots that follow run to 0xff8, and
   the spare room begins at the round offset 0x1000. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, clear_link_encryption_allowed_public_keys, 0xfa0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_to_relay_link, 0xfa8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_is_relay_link, 0xfb0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_send_to_relay, 0xfb8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_send_to_relay, 0xfc0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_link_drop_outgoing_packets, 0xfc8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_mouse_cursor, 0xfd0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, add_link_p2p_excluded_subnet, 0xfd8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, clear_link_p2p_excluded_subnets, 0xfe0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, get_dewarping, 0xfe8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, set_dewarping, 0xff0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginGuiParams_s, link_time_since_last_received_packet_ns, 0xff8);
KAVO_PLUGIN_ABI_SIZE(KavoPluginGuiParams_s, 5728);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, plugin_state, 0x0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, get_setting_int, 0x8);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, get_setting_float, 0x10);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, get_setting_string, 0x18);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, set_setting_int, 0x20);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, set_setting_float, 0x28);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, set_setting_string, 0x30);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, project_directory, 0x38);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, plugin_directory, 0x40);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, get_application_type, 0x48);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, set_has_crashed, 0x50);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, set_gui_forced_hidden, 0x58);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, get_scene_option, 0x60);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, set_scene_option, 0x68);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, exit_application, 0x70);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, get_setting_string_ex, 0x78);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, project_path, 0x80);
/* Here the shutdown record leaves the common start: up to project_path at 0x80 its offsets are
   those of the init record. */
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, publish_data, 0x88);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, query_data, 0x90);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, get_kavo_version, 0x98);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, reserved_a0, 0xa0);
KAVO_PLUGIN_ABI_OFFSET(KavoPluginShutdownParams_s, instance_uuid, 0xa8);
/* 0xb0 is 176, plus 904 spare bytes. An includer that builds this record must supply all 1080
   bytes, even though the named slots end at 176. */
KAVO_PLUGIN_ABI_SIZE(KavoPluginShutdownParams_s, 1080);
#ifdef __cplusplus
}
#endif

#endif /* KAVO_PLUGIN_ABI_H */
