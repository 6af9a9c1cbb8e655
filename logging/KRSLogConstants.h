/*
 * Declares the log vocabulary as plain int ids from anonymous enums, each id an index into the
 * static name tables: eventNames and categories by event id, fieldNames by field id, with eventMap
 * and fieldMap going back from a name to its id. KRSLogConstants::init fills every table, and the
 * KRSLogInitializer constructor calls it; KRSLogConstants.cpp defines one such object, so the
 * tables are filled during static construction.
 */
#pragma once

// The server-log vocabulary: event ids with their names and categories, and
// the field names a record can be made of.

#include <map>

#include "core/NBString.h"

class KRSLogConstants {
public:
    // EventType, Field and Scope are plain int, so any of the enum values below converts to them
    // and nothing checks its range.
    typedef int EventType;
    typedef int Field;
    typedef int Scope;

    // Event ids run from 0 without gaps, and EVENT_COUNT, one past the last, sizes the event
    // tables; a new event needs its id here, a kEvents entry at that index and a larger count.
    enum {
        EVENT_CONNECT_PENDING = 0,
        EVENT_CONNECT = 1,
        EVENT_DISCONNECT = 2,
        EVENT_CONNECT_CONTINUE = 3,
        EVENT_PUBLISH = 4,
        EVENT_UNPUBLISH = 5,
        EVENT_PUBLISH_CONTINUE = 6,
        EVENT_PLAY = 7,
        EVENT_PLAY_CONTINUE = 8,
        EVENT_PAUSE = 9,
        EVENT_UNPAUSE = 10,
        EVENT_CLIENT_PAUSE = 11,
        EVENT_CLIENT_UNPAUSE = 12,
        EVENT_SEEK = 13,
        EVENT_CLIENT_SEEK = 14,
        // A second id whose name in kEvents is also seek; eventMap resolves that name to this id,
        // not to EVENT_SEEK.
        EVENT_SEEK_OTHER = 15,
        EVENT_STOP = 16,
        EVENT_RECORD = 17,
        EVENT_RECORDSTOP = 18,
        EVENT_SERVER_START = 19,
        EVENT_SERVER_STOP = 20,
        EVENT_VHOST_START = 21,
        EVENT_VHOST_STOP = 22,
        EVENT_REGISTRY_START = 23,
        EVENT_REGISTRY_STOP = 24,
        EVENT_SERVICE_START = 25,
        EVENT_SERVICE_STOP = 26,
        EVENT_APP_START = 27,
        EVENT_APP_STOP = 28,
        EVENT_SERVICE_REQUEST = 29,
        EVENT_UNNAMED_30 = 30,
        EVENT_UNNAMED_31 = 31,
        EVENT_FILENAMETRANSFORM = 32,
        EVENT_LOADSEGMENT = 33,
        EVENT_ACTION = 34,
        EVENT_CODECCHANGE = 35,
        EVENT_AUTH_CONNECT = 36,
        EVENT_AUTH_PLAY = 37,
        EVENT_AUTH_PUBLISH = 38,
        EVENT_AUTH_SEEK = 39,
        EVENT_AUTH_RECORD = 40,
        EVENT_START_TRANSMIT = 41,
        EVENT_STOP_TRANSMIT = 42,
        EVENT_SWF_VERIFY = 43,
        EVENT_SWF_VERIFY_COMPLETE = 44,
        EVENT_APP_WHITELIST = 45,
        EVENT_COUNT = 46
    };

    // Field ids likewise run from 0 without gaps; FIELD_COUNT sizes fieldNames and kFields, and
    // the id order must match the order of the names in kFields.
    enum {
        FIELD_X_EVENT = 0,
        FIELD_X_CATEGORY = 1,
        FIELD_DATE = 2,
        FIELD_TIME = 3,
        FIELD_TZ = 4,
        FIELD_X_CTX = 5,
        FIELD_S_IP = 6,
        FIELD_X_PID = 7,
        FIELD_X_CPU_LOAD = 8,
        FIELD_X_MEM_LOAD = 9,
        FIELD_X_ADAPTOR = 10,
        FIELD_X_VHOST = 11,
        FIELD_X_APP = 12,
        FIELD_X_APPINST = 13,
        FIELD_X_DURATION = 14,
        FIELD_X_STATUS = 15,
        FIELD_C_IP = 16,
        FIELD_C_PROTO = 17,
        FIELD_C_PROTO_VER = 18,
        FIELD_S_URI = 19,
        FIELD_CS_URI_STEM = 20,
        FIELD_CS_URI_QUERY = 21,
        FIELD_C_REFERRER = 22,
        FIELD_C_USER_AGENT = 23,
        FIELD_C_CLIENT_ID = 24,
        FIELD_CS_BYTES = 25,
        FIELD_SC_BYTES = 26,
        FIELD_C_CONNECT_TYPE = 27,
        FIELD_X_SNAME = 28,
        FIELD_X_SNAME_QUERY = 29,
        FIELD_X_SURI_QUERY = 30,
        FIELD_X_SURI_STEM = 31,
        FIELD_X_SURI = 32,
        FIELD_X_FILE_NAME = 33,
        FIELD_X_FILE_EXT = 34,
        FIELD_X_FILE_SIZE = 35,
        FIELD_X_FILE_LENGTH = 36,
        FIELD_X_SPOS = 37,
        FIELD_C_SPOS = 38,
        FIELD_CS_STREAM_BYTES = 39,
        FIELD_SC_STREAM_BYTES = 40,
        FIELD_X_SERVICE_NAME = 41,
        FIELD_X_SC_QOS_BYTES = 42,
        FIELD_X_COMMENT = 43,
        FIELD_X_EID = 44,
        FIELD_X_SID = 45,
        FIELD_X_TRANS_SNAME = 46,
        FIELD_X_TRANS_SNAME_QUERY = 47,
        FIELD_X_TRANS_FILE_EXT = 48,
        FIELD_X_TRANS_MODE = 49,
        FIELD_X_SOFFSET = 50,
        FIELD_X_CODEC_TYPE = 51,
        FIELD_X_CODEC = 52,
        FIELD_X_PLUGIN = 53,
        FIELD_X_PAGE_URL = 54,
        FIELD_X_SMAX_REC_SIZE = 55,
        FIELD_X_SMAX_REC_DURATION = 56,
        FIELD_X_FORWARDED_FOR = 57,
        FIELD_X_SPROTECTION_VER = 58,
        FIELD_COUNT = 59
    };

    // Scope value that routes access records to their virtual host's log.
    enum { SCOPE_VHOST = 1 };

    // The tables live as long as the process: a thread that still logs while
    // the process exits must not read destroyed names.
    static NBString (&eventNames)[EVENT_COUNT];
    // categories[j] is the category of event j, for example session for EVENT_CONNECT and stream
    // for EVENT_PLAY.
    static NBString (&categories)[EVENT_COUNT];
    static NBString (&fieldNames)[FIELD_COUNT];
    // Looking a name up with operator[] inserts it when it is missing; find leaves the map as it
    // is.
    static std::map<NBString, EventType>& eventMap;
    static std::map<NBString, Field>& fieldMap;

    // Fills all five tables from kEvents and kFields; calling it again writes the same values
    // again.
    static void init();
};

// Fills the vocabulary during static construction.
class KRSLogInitializer {
public:
    KRSLogInitializer() { KRSLogConstants::init(); }
};
