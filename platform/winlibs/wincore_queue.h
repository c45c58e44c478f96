// Filled in by its own change.
#pragma once
