// Game/Content/ContentItemName.cpp
#include "Game/Content/Content.h"

#include "Core/Basics/Assert.h"
#include "Engine/Text/TextCoded.h"

using namespace Content;

const wchar* ContentItemBaseName(const ContentItemDef* itemDef, const ContentSkinDef* skin) {
    if (skin && skin->nameText)
        return TextMakeStr(skin->nameText);
    if (!itemDef)
        return nullptr;
    if (itemDef->nameText)
        return TextMakeStr(itemDef->nameText);
    if (itemDef->itemType == ITEM_TYPE_TRAIT_GUIDE) {
        const ContentTraitDef* trait = itemDef->trait.Get<ContentTraitDef>();
        if (trait && trait->nameText)
            return TextMakeStrParams(TEXT_ID_TRAIT_GUIDE_NAME, TEXT_PARAM_CODED1,
                                     TextMakeStr(trait->nameText), 0);
    }
    const ContentSkinDef* defaultSkin = itemDef->defaultSkin.Get<ContentSkinDef>();
    if (defaultSkin && defaultSkin->nameText)
        return TextMakeStr(defaultSkin->nameText);
    return nullptr;
}

const wchar* ContentComposeItemName(const ContentItemDef* itemDef, const ContentSkinDef* skin,
                                    const NamedDef* attributeSet, const NamedDef* upgrade) {
    ASSERT(itemDef);
    if (!itemDef)
        return nullptr;
    u32 nameText = skin && skin->nameText ? skin->nameText : itemDef->nameText;
    if (!nameText)
        return nullptr;
    const wchar* name = TextMakeStr(nameText);
    if (upgrade && upgrade->nameText)
        return TextMakeStrParams(TEXT_ID_ITEM_NAME_AFFIX, TEXT_PARAM_CODED1, name,
                                 TEXT_PARAM_CODED1 + 1, TextMakeStr(upgrade->nameText), 0);
    if (attributeSet && attributeSet->nameText)
        return TextMakeStrParams(TEXT_ID_ITEM_NAME_AFFIX, TEXT_PARAM_CODED1,
                                 TextMakeStr(attributeSet->nameText), TEXT_PARAM_CODED1 + 1, name,
                                 0);
    return name;
}
