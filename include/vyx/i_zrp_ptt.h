#pragma once
// Voice messages: recording, upload, download, playback and speech to text. Its operations come with
// the voice-message work.
class IZRPContext;

class IZRPPTT {
public:
    explicit IZRPPTT(IZRPContext* context) : m_context(context) {}

private:
    [[maybe_unused]] IZRPContext* m_context;
};
