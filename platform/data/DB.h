#pragma once
// The dataset model in one include: components, the shared vocabulary,
// fields and definitions, parameters, datasets, data sources and links.

#include "Components.h"
#include "DBCommon.h"
#include "DBFields.h"
#include "DBParams.h"
#include "DataSet.h"
#include "DataSource.h"
