"""Matrix Market reading and writing with scipy.io's calling convention."""
from . import _core


def mmread(source):
    return _core.mmread(source)


def mminfo(source):
    return _core.mminfo(source)


def mmwrite(target, a):
    return _core.mmwrite(target, a)
