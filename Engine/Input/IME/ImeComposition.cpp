// The composition model and the records handed to the engine.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/ImePriv.h"

// ---- Words of records ---------------------------------------------------------------------------
void ImeSetWord(void* block, u32 index, u32 value) {
    u8* p = static_cast<u8*>(block) + index * 4;
    p[0] = u8(value);
    p[1] = u8(value >> 8);
    p[2] = u8(value >> 16);
    p[3] = u8(value >> 24);
}

u32 ImeGetWord(const void* block, u32 index) {
    const u8* p = static_cast<const u8*>(block) + index * 4;
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

namespace {

void SetUnit(u8* p, wchar unit) {
    p[0] = u8(unit);
    p[1] = u8(unit >> 8);
}

}  // namespace

// ---- The composition model ------------------------------------------------------------------------
CImeComposition::CImeComposition() : m_textBuffer(256) {
    m_textBuffer.Add(0);
    MemZero(m_attrs, sizeof(m_attrs));
}

void CImeComposition::SetText(const wchar* text, u32 count) {
    m_textBuffer.SetCount(0);
    if (text && count)
        m_textBuffer.Add(text, count);
    // The mirrored text always ends in one counted terminator.
    if (!m_textBuffer.Count() || m_textBuffer.Top() != 0)
        m_textBuffer.Add(0);
}

// Replaces m_acpStart..m_acpEnd by the text; m_acpEnd becomes the end of the text.
bool CImeComposition::Replace(const wchar* text, u32 length) {
    ASSERT_TEXT(m_acpStart < m_textBuffer.Count(), "m_acpStart < m_textBuffer.Count()");
    ASSERT_TEXT(m_acpEnd < m_textBuffer.Count(), "m_acpEnd < m_textBuffer.Count()");
    if (m_acpStart >= m_textBuffer.Count() || m_acpEnd >= m_textBuffer.Count())
        return false;
    const u32 newEnd = m_acpStart + length;
    if (newEnd != m_acpEnd) {
        // The tail, terminator included, moves to start at the new end.
        const u32 tail = m_textBuffer.Count() - m_acpEnd;
        const u32 newCount = newEnd + tail;
        if (newCount > m_textBuffer.Count()) {
            m_textBuffer.SetCount(newCount);
            m_textBuffer.MoveRange(newEnd, m_acpEnd, tail);
        } else {
            m_textBuffer.MoveRange(newEnd, m_acpEnd, tail);
            m_textBuffer.SetCount(newCount);
        }
    }
    if (length)
        MemCopy(m_textBuffer.Ptr() + m_acpStart, text, length * u32(sizeof(wchar)));
    m_acpEnd = newEnd;
    return true;
}

void CImeComposition::SetComposition(const wchar* text, u32 length, u32 cursor, u32 blockCaret) {
    if (!Replace(text, length))
        return;
    // An input method's cursor stays inside its composition.
    m_caret = m_acpStart + (cursor < length ? cursor : length);
    m_blockCaret = blockCaret;
    m_composing = 1;
}

void CImeComposition::Commit(const wchar* text, u32 length) {
    if (!Replace(text, length))
        return;
    m_acpStart = m_acpEnd;
    m_composing = 0;
}

void CImeComposition::SetClauses(const u8* attributes, u32 attributeCount, const u32* bounds,
                                 u32 boundCount, u32 compLength) {
    u32 runs = 0;
    u32 position = 0;
    for (u32 i = 0; i < boundCount && runs < IME_ATTR_RUNS; ++i) {
        const u32 b = bounds[i];
        if (b == compLength || position >= attributeCount)
            break;
        if (i + 1 < boundCount) {
            const u32 n = bounds[i + 1];
            // Boundaries that go back or leave the composition end the walk.
            if (n < b || n > compLength)
                break;
            const u32 code = attributes[position];
            m_attrs[runs++] = {b, n, code <= IME_ATTR_FIXEDCONVERTED ? code : IME_ATTR_OTHER};
            position += n - b;
        } else {
            if (b > compLength)
                break;
            m_attrs[runs++] = {b, compLength, 0};
        }
    }
    m_attrCount = runs;
    for (u32 i = 0; i < runs; ++i) {
        m_attrs[i].start += m_acpStart;
        m_attrs[i].end += m_acpStart;
    }
}

void CImeComposition::End() {
    m_acpStart = m_acpEnd;
    m_caret = 0;
    m_composing = 0;
    m_blockCaret = 0;
    m_attrCount = 0;
}

void* CImeComposition::Snapshot() const {
    const u32 textBytes = m_textBuffer.Count() * 2;
    const u32 runBytes = m_attrCount * IME_ATTR_RUN_BYTES;
    u8* block = static_cast<u8*>(MemAlloc(IME_COMPOSITION_HEADER_BYTES + textBytes + runBytes));
    const u32 header[8] = {m_acpStart, m_acpEnd,    m_caret,  m_composing,
                           m_blockCaret, m_attrCount, textBytes, runBytes};
    for (u32 i = 0; i < 8; ++i)
        ImeSetWord(block, i, header[i]);
    u8* p = block + IME_COMPOSITION_HEADER_BYTES;
    for (u32 i = 0; i < m_textBuffer.Count(); ++i, p += 2)
        SetUnit(p, m_textBuffer[i]);
    for (u32 i = 0; i < m_attrCount; ++i, p += IME_ATTR_RUN_BYTES) {
        ImeSetWord(p, 0, m_attrs[i].start);
        ImeSetWord(p, 1, m_attrs[i].end);
        ImeSetWord(p, 2, m_attrs[i].attribute);
    }
    return block;
}

// ---- Candidate records ------------------------------------------------------------------------------
CImeCandidateRecord::CImeCandidateRecord()
    : m_block(static_cast<u8*>(MemAlloc(IME_CANDIDATE_INFO_BYTES, true))) {}

CImeCandidateRecord::~CImeCandidateRecord() {
    MemFree(m_block);
}

bool CImeCandidateRecord::Add(const wchar* text, u32 length) {
    constexpr u32 area = IME_CANDIDATE_INFO_BYTES - IME_CANDIDATE_HEADER_BYTES;
    if (!m_block || m_copied >= IME_CANDIDATE_PAGE_MAX)
        return false;
    if (length > IME_STRING_MAX)
        length = IME_STRING_MAX;
    u32 kept = 0;
    for (u32 i = 0; i < length; ++i)
        kept += text[i] > 0x20;
    if (m_bytes + (kept + 1) * 2 > area)
        return false;
    u8* p = m_block + IME_CANDIDATE_HEADER_BYTES + m_bytes;
    for (u32 i = 0; i < length; ++i) {
        if (text[i] > 0x20) {
            SetUnit(p, text[i]);
            p += 2;
        }
    }
    SetUnit(p, 0);
    m_bytes += (kept + 1) * 2;
    ++m_copied;
    return true;
}

void* CImeCandidateRecord::Finish(u32 vertical, u32 count, u32 secondFlag, u32 selection,
                                  u32 pageStart, u32 pageSize) {
    const u32 header[8] = {vertical,  count,    secondFlag, selection,
                           pageStart, pageSize, m_copied,   m_bytes};
    for (u32 i = 0; i < 8; ++i)
        ImeSetWord(m_block, i, header[i]);
    void* block = m_block;
    m_block = nullptr;
    return block;
}

// ---- Reading and event records ---------------------------------------------------------------------
void* ImeReadingRecord(u32 horizontal, const wchar* chars, u32 count, u32 cursor) {
    u8* block = static_cast<u8*>(MemAlloc(IME_READING_HEADER_BYTES + count * 4, true));
    ImeSetWord(block, 0, horizontal);
    ImeSetWord(block, 1, count);
    ImeSetWord(block, 2, cursor);
    ImeSetWord(block, 3, count * 4);
    for (u32 i = 0; i < count; ++i)
        SetUnit(block + IME_READING_HEADER_BYTES + i * 4, chars[i]);
    return block;
}

void* ImeEventRecord(const InputRecord& record) {
    auto* block = static_cast<InputRecord*>(MemAlloc(sizeof(InputRecord)));
    *block = record;
    return block;
}
