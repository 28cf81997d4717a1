// Core/Collections/List.cpp
// The list operations that walk or splice whole runs of links.
#include "Core/Collections/List.h"

void CListBase::MoveRange(CListBase* list, void* first, void* before, u32 linkType, void* target) {
    ASSERT(m_linkOffset == list->m_linkOffset);
    if (m_linkOffset != list->m_linkOffset)
        return;
    CLinkBase* sourceTerminator = &list->m_terminator;
    ASSERT(sourceTerminator != &m_terminator);
    if (sourceTerminator == &m_terminator || !list->Head())
        return;

    CLinkBase* firstLink = GetLink(first ? first : list->Head());
    CLinkBase* beforeLink = before ? GetLink(before) : sourceTerminator;
    ASSERT(firstLink != beforeLink);
    if (firstLink == beforeLink)
        return;

    // The link the run goes in front of.
    CLinkBase* targetLink = target ? GetLink(target) : &m_terminator;
    CLinkBase* nextLink;
    switch (linkType) {
        case LIST_LINK_AFTER:
            nextLink = targetLink->NextLink(m_linkOffset);
            break;
        case LIST_LINK_BEFORE:
            nextLink = targetLink;
            break;
        default:
            ASSERT_UNREACHABLE_SWITCH(linkType);
            return;
    }

    CLinkBase* lastLink = beforeLink->m_prevLink;
    void* firstNode = firstLink->m_prevLink->m_nextNode;
    void* lastNextNode = lastLink->m_nextNode;
    ASSERT(firstNode);
    ASSERT(lastNextNode);
    if (!firstNode || !lastNextNode)
        return;

    // Close the gap in the source.
    firstLink->m_prevLink->m_nextNode = lastNextNode;
    beforeLink->m_prevLink = firstLink->m_prevLink;

    // Splice the run in front of nextLink.
    CLinkBase* prev = nextLink->m_prevLink;
    firstLink->m_prevLink = prev;
    lastLink->m_nextNode = prev->m_nextNode;
    prev->m_nextNode = firstNode;
    nextLink->m_prevLink = lastLink;
}

void CListBase::UnlinkAll() {
    if (m_linkOffset == LINK_OFFSET_UNINIT)
        return;  // nothing was ever linked
    CLinkBase* link = m_terminator.m_prevLink;
    while (link != &m_terminator) {
        CLinkBase* prev = link->m_prevLink;
        link->SelfLink(m_linkOffset);
        link = prev;
    }
    m_terminator.SelfLink(m_linkOffset);
}
