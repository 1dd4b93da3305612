// SPDX-License-Identifier: MIT
#include "items/PictureRecipe.h"

#include "items/ImageItem.h"

PictureRecipe PictureRecipe::mirrored(bool horizontal, bool vertical) const
{
    PictureRecipe recipe = *this;
    recipe.mirrorHorizontal = mirrorHorizontal != horizontal;
    recipe.mirrorVertical = mirrorVertical != vertical;
    return recipe;
}

void PictureRecipe::finish(DecodedPicture &picture) const
{
    if (picture.image.isNull())
        return;
    if (mirrorHorizontal || mirrorVertical) {
        picture.image.mirror(mirrorHorizontal, mirrorVertical);
        picture.reduced.clear();
    }
    if (picture.reduced.empty())
        picture.reduced = ImageItem::reducedCopies(picture.image);
}

DecodedPicture PictureRecipe::make() const
{
    DecodedPicture picture = DecodedPicture::unreadable();
    for (const QString &file : files) {
        picture = ImageItem::decodePicture(file, formatHint);
        if (!picture.image.isNull())
            break;
    }
    if (picture.image.isNull() && !encoded.isEmpty())
        picture = ImageItem::decodeEncoded(encoded);
    finish(picture);
    return picture;
}
