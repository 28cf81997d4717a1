// Engine/Gr/Testing/GrTesting.h
// Test support of the graphics layer: state resets and a device link that keeps what it is given.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrPriv.h"

#include <cstring>
#include <vector>

// Records every command queued through the link, one byte vector per record. Installs itself.
class CGrRecordingLink final : public IGrDeviceLink {
public:
    CGrRecordingLink() { GrDeviceLinkSet(this); }
    ~CGrRecordingLink() { GrDeviceLinkSet(nullptr); }
    CGrRecordingLink(const CGrRecordingLink&) = delete;
    CGrRecordingLink& operator=(const CGrRecordingLink&) = delete;

    bool IsAvailable() override { return m_available; }
    void Submit(const void* records, u32 bytes) override {
        const u8* p = static_cast<const u8*>(records);
        while (bytes >= sizeof(DdiCmd)) {
            DdiCmd header;
            std::memcpy(&header, p, sizeof(header));
            if (header.size < sizeof(DdiCmd) || header.size > bytes)
                break;
            m_records.emplace_back(p, p + header.size);
            p += header.size;
            bytes -= header.size;
        }
    }
    template <class T>
    T As(size_t index) const {
        T value;
        std::memcpy(&value, m_records.at(index).data(), sizeof(T));
        return value;
    }
    u32 TypeAt(size_t index) const { return As<DdiCmd>(index).type; }

    bool m_available = true;
    std::vector<std::vector<u8>> m_records;
};
