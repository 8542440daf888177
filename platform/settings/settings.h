#pragma once
// The settings that have no API of their own, read from VYX_* environment variables, each with its
// default. Every other place asks here instead of reading the environment.

#include <cstdint>
#include <string>
#include <vector>

namespace vyx::settings {

// VYX_CA_FILE: a PEM file of extra certificate authorities trusted for HTTPS besides the system's
// store (the local backend's own CA); empty (the default) adds none.
std::string CaFile();

// VYX_SSO_KEY: the 16-byte key of the signalling packets' enciphered inner part, given as 32
// hexadecimal digits; a missing or malformed value gives the built-in default shared with the local
// backend.
std::string SsoKey();

// VYX_ALLOW_RAW_HTTP: "1" lets the room ask for plain HTTP to the application server (the ticket then
// travels unprotected); off by default.
bool AllowRawHttp();

// VYX_APP_HOST: the application server's host name used by the signalling channel; default
// "app.vyx.localhost".
std::string AppHost();

// VYX_ACCEPT_STREAM_ID_SENDERS: "1" lets a packet received without a transport sender id be routed
// by the stream id it carries itself (which any sender can write); off by default.
bool AcceptStreamIdSenders();

// VYX_ROOM_ADMIN: "1" makes this member a room administrator: its room manager sends requests that
// switch or lock other members' audio. Off by default (such requests are refused, nothing is sent).
bool RoomAdmin();

// VYX_ROOM_ADMIN_SENDERS: the member ids (decimal, separated by commas) whose room-administration
// requests this member executes; empty by default. VYX_ROOM_ADMIN_OPEN: "1" executes such requests
// from every member of the room (unchecked); off by default.
std::vector<std::string> RoomAdminSenders();
bool RoomAdminOpen();

// VYX_APP_KEY: the application's 16-character key under which room tickets are enciphered (the demo
// and tests build tickets with it, the local backend checks them with it); a value of another length
// gives the built-in default "vyx-demo-app-key".
std::string AppKey();

// VYX_TICKET_LIFETIME_S: how long a room ticket is good for (s, 60 to 604800); default 21600 (6 hours).
// The SDK's builder writes tickets that expire this long after they are made, and the local backend
// refuses tickets that would stay valid longer than this from now (5 minutes of clock difference
// allowed), so a ticket that leaks stops working within hours. Malformed or out of range: the default.
uint32_t TicketLifetimeS();

// VYX_TICKET_EXPIRY: a fixed expiry time (s since 1970) written into the room tickets the SDK's
// builder makes instead of the lifetime above; unset by default. VYX_TICKET_AUTH_BITS: the authority
// bits written into them and asked for when entering a room (4294967295, the default, asks for all);
// both decimal, a malformed value gives the default.
uint32_t TicketExpiry();
uint32_t TicketAuthBits();

// VYX_ANYCAST_IP: the dotted IPv4 address of the signalling service's anycast entry point carried by
// the built-in role configuration; default "127.0.0.1" (the local backend).
std::string AnycastIp();

// VYX_CONF_HOST: the configuration service's host (may carry ":port") used when no custom host is
// set; default "conf.vyx.localhost" (the local backend).
std::string ConfHost();

// VYX_LOG_SIGN_KEY: the 32-character key (ASCII letters and digits) the log reporters sign their
// service queries with, shared with the log service; another value gives the built-in default.
std::string LogSignKey();

// VYX_LOG_HOST: the log service's host (may carry ":port") used when no custom host is set; default
// "log.vyx.localhost".
std::string LogServiceHost();

// VYX_LOG_S3_HOST and VYX_LOG_S3_TEST_HOST: the log service hosts of the S3-region deployment (its
// production and test environments); defaults "s3log.vyx.localhost" and "test.s3log.vyx.localhost".
std::string LogS3Host();
std::string LogS3TestHost();

// VYX_LOG_UPLOAD_HOSTS: the hosts log archives may be uploaded to, separated by commas; an entry
// without ":port" allows any port of that host. Default "store.vyx.localhost".
std::vector<std::string> LogUploadHosts();

// VYX_PTT_STORAGE_HOSTS: the storage hosts voice messages may be downloaded from (file ids are https
// addresses on them), comma-separated like VYX_LOG_UPLOAD_HOSTS; default "store.vyx.localhost".
std::vector<std::string> PttStorageHosts();

// The comma-separated list in the variable name (blanks around entries dropped), or fallback's.
std::vector<std::string> HostList(const char* name, const char* fallback);

// VYX_PTT_HOST: the voice-message service's host (may carry ":port") used when no custom host is set;
// default "ptt.vyx.localhost" (the local backend).
std::string PttHost();

// VYX_PTT_SPEECH_HOST: the speech service's host (may carry ":port") used when no custom host is set;
// default "asr.vyx.localhost" (the local backend).
std::string PttSpeechHost();

}  // namespace vyx::settings

namespace vyx::settings {

// VYX_AUDIO_BACKEND: "pulse" or "virtual" picks the audio device backend; anything else (the default
// is empty) lets the audio layer choose: the sound server when one answers, else virtual devices.
std::string AudioBackend();

// VYX_VIRTUAL_ECHO: "DELAY_MS,GAIN_DB" gives the virtual audio devices an echo path, as a loudspeaker
// heard by the microphone beside it: every virtual microphone hears what the virtual speakers play
// DELAY_MS later (10 to 1000) at GAIN_DB (-60 to 0, decimal). Empty (the default) or malformed: no
// echo path (delayMs 0).
struct EchoPathSetting {
    int delayMs = 0;
    double gainDb = 0;
};
EchoPathSetting VirtualEcho();

}  // namespace vyx::settings

namespace vyx::settings {

// VYX_ASR_SCHEME: "wss" (the default) speaks to the speech service over TLS with its certificate
// verified; "ws" uses plain TCP (the ticket and the voice then travel unprotected, logged as insecure).
// Any other value gives "wss".
std::string AsrScheme();

// VYX_ASR_PORT: the speech service's port; default 8089.
uint16_t AsrPort();

// VYX_APP_VERSION and VYX_PACKAGE_NAME: the application's version and package name as the client
// reports them; defaults "1.8.3" and "Unknown".
std::string AppVersion();
std::string PackageName();

// VYX_ENDPOINT_HOSTS: the deployment's hosts of the "EndPoint" region codes, as comma-separated
// "NAME=host" entries (NAME a region code such as "US_ZH", or "SG_LOG", "SG_LORN", "SG_SPEECH" for
// the Singapore log-report, role-configuration and speech hosts); a name not listed has no host.
// Empty by default: no region host is built in.
std::string EndpointHost(const std::string& name);

// VYX_HTTP_MAX_ANSWER: the largest HTTP answer body the client keeps (bytes); a larger answer fails
// with an error and nothing of it is kept. Decimal, 1024 to 4294967295; default 16777216 (16 MiB).
uint64_t HttpMaxAnswerBytes();

// VYX_STOP_EXIT_WAIT_MS: how long a stop waits for the room exit it started before finishing the
// exit locally (ms); default 10000.
unsigned StopExitWaitMs();

}  // namespace vyx::settings

namespace vyx::settings {

// VYX_DEMO_APP_ID: the application id the demo pre-fills; default "3333553243". (Its key is
// VYX_APP_KEY, shared with the backend.)
std::string DemoAppId();

}  // namespace vyx::settings
