#pragma once
// The converter scheme built into the program, loaded as the configuration window loads it
// (protected, every variable at its default).
#include "CMSchemeUnit.h"
#include "EmbeddedResourcesUnit.h"

#include <QtGlobal>

#include <memory>

inline std::unique_ptr<TCMScheme> EmbeddedConverterScheme()
{
    const auto bytes = FindEmbeddedResource(CRD6SchemeResourceName);
    if (!bytes)
        qFatal("the converter scheme is not embedded");
    return TCMScheme::FromResource(*bytes);
}
