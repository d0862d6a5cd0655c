"""Walking the accessibility tree, shared by the windows' AT-SPI checks."""


def children(acc):
    """The children of acc that are there; none when acc has gone away."""
    try:
        n = acc.childCount
    except Exception:
        return
    for i in range(n):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child
