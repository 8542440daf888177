#pragma once
// The settings that have no API of their own, read from VYX_* environment variables, each with its
// default. Every other place asks here instead of reading the environment.

#include <string>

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

// VYX_APP_KEY: the application's 16-character key under which room tickets are enciphered (the demo
// and tests build tickets with it, the local backend checks them with it); a value of another length
// gives the built-in default "vyx-demo-app-key".
std::string AppKey();

// VYX_ANYCAST_IP: the dotted IPv4 address of the signalling service's anycast entry point carried by
// the built-in role configuration; default "127.0.0.1" (the local backend).
std::string AnycastIp();

// VYX_CONF_HOST: the configuration service's host (may carry ":port") used when no custom host is
// set; default "conf.vyx.localhost" (the local backend).
std::string ConfHost();

}  // namespace vyx::settings

namespace vyx::settings {

// VYX_AUDIO_BACKEND: "pulse" or "virtual" picks the audio device backend; anything else (the default
// is empty) lets the audio layer choose: the sound server when one answers, else virtual devices.
std::string AudioBackend();

}  // namespace vyx::settings
