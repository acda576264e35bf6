# Stock lists: the legacy template format, same kind of file.
[Template]
Title = "Stock Lists"
AuditLogFile = ''

[[Field]]
Name = "ITEM"
KindCode = "P"
PopupFile = 'C:\Apps\Orders\ITEMS.TPT'
HelpFile = 'C:\Apps\Orders\Help\ITEM.HLP'

[[View]]
Name = "All Items"
Number = "1"
