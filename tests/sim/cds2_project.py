#!/usr/bin/env python3
"""Writes a CoDeSys V2.3 web-visualization project into a folder, as a
controller's web server delivers it, for the converter's tests:

  cds2_project.py DIR [--visu NAME]... [--encoding windows-1252|utf-8]
                      [--download-id N] [--compressed] [--languages en,de]
                      [--ini-language FILE] [--width W] [--height H]
                      [--demo] [--entries] [--login] [--forced NAMES]
                      [--trend [plain|bars]] [--dialogs] [--live]
                      [--alarm CLASS,ID,TEXTID,ACK,PRIO,GROUP,MESSAGE]... [--alarm-table [--dynamic-texts]]
                      [--slider] [--array-table ROWS]
                      [--visu-ini KEY=VALUE]... [--receipt NAME:VAR=VALUE,...]...

Files: webvisu.htm (the applet start page naming the first visualization and
the encoding), visu_ini.xml (download id, compression, the variable list with
"CurrentVisu" at 4,4,20,8, the receipts), alm_ini.xml, one NAME.xml per
visualization, a language XML file (lang.xml, named by the first
visualization's dynamic-text-file, with --languages) or an INI-like language
file (named by its language-file, with --ini-language), and with --compressed
every XML file and bitmap packed alone into NAME_xml.zip or NAME_bmp.zip instead. Each --visu-ini adds a
setting <KEY>VALUE</KEY> to visu_ini.xml (best-fit, dt-format, ...); each
--receipt adds a receipt over the variables PLC_PRG.hide and PLC_PRG.state. Texts carry non-ASCII characters
so that the encoding matters. With --demo the visualizations hold every kind
of element the converter writes, without controller variables: the first
visualization zooms to the second with jump parameters, the second zooms back.
With --entries the visualizations hold a value shown through a display format,
a text entry whose keypad carries the element's dialog title, and an element
with a tooltip. --forced gives the applet's FORCEDLOAD list. With --login the first
visualization holds an INTERN LOGIN button (20,20 to 220,100, grey) and a blue
rectangle (300,20 to 600,200) that users of level 3 and above have no access
to, so it is hidden once such a user is logged in. With --trend the first
visualization holds a trend element over the variables PLC_PRG.Speed and
PLC_PRG.Level (INT at %MW5 and %MW6, in both variable lists): a 5-second time axis
with a grid and no time labels, a 0..100 value axis with ticks and labels; "bars"
adds both symbol bars, the time labels and small BMPs for the bar buttons. With --dialogs the first
visualization holds an INTERN CHANGEUSERLEVEL button (20,20 to 220,100, grey),
an INTERN CHANGEPASSWORD button (20,120 to 220,200) and a blue rectangle
(300,20 to 600,200) that users of level 5 and above have no access to; the
controller's user level is "4,12,2,3" and the password of level i is
"4,<100 + 20 i>,20,8". With --live the first
visualization holds a blue rectangle (20,20 to 400,140) hidden while the
controller variable PLC_PRG.hide (4,0,1,0) is 1, and a button (500,20 to
800,140) that toggles PLC_PRG.b (4,12,1,0), a text "Count %d" (20,200 to 400,260)
showing PLC_PRG.count (INT at 4,20) and a text "%s" (500,200 to 800,260) showing
PLC_PRG.name (STRING at 4,24).
Each --alarm adds an alarm to alm_ini.xml (two classes: 1 "Warning", 2 "Alarm",
whose alarms raise the message dialog; alarms grouped by their group path) and
its alarm object "alarmobject_TEXTID_ACK" (members btstate, btoacknowledge,
atdate.dwdate, atdate.dwtime) to the variable lists. --alarm-table puts an
alarm table with a status line into the first visualization; with --dynamic-texts
that visualization uses dynamic texts, so its message column shows the alarms'
static texts (keyed by group path and alarm id).
--slider adds to the first visualization a horizontal slider (a "scrollbar"
element) at 20,400,420,430 moving PLC_PRG.level (INT at 4,40) from 0 to 100.
--array-table ROWS adds an array table at 20,20,420,170 over PLC_PRG.arr
(lower bound 1, ROWS rows, rows of 30 with a header row and an index column,
columns "M" and "N" of 150 pixels showing arr[INDEX].m and arr[INDEX].n, red
selection); only the symbols of elements 1 and 2 are given (INT members at
4,100 and 4,102, a stride of 4), the converter continues them.
"""
import argparse
import os
import struct
import sys
import zipfile


def visualization(name, width, height):
    return (
        '<visualisation name="%s">\n'
        '  <element type="simple">\n'
        '    <element-type>rectangle</element-type>\n'
        '    <rect>10,10,%d,%d</rect>\n'
        '    <text-display>Pumpe \u00fcber Temperatur</text-display>\n'
        '    <expr-invisible><expr><var>PLC_PRG.hide</var></expr></expr-invisible>\n'
        '  </element>\n'
        '</visualisation>\n' % (name, width // 2, height // 2))


def element(kind, *rows):
    return '  <element type="%s">\n%s  </element>\n' % (kind, ''.join('    %s\n' % r for r in rows))


def shape(kind, rect, fill, frame='0,0,0', *rows):
    return element('simple', '<simple-shape>%s</simple-shape>' % kind, '<rect>%s</rect>' % rect,
                   '<has-inside-color>true</has-inside-color>', '<fill-color>%s</fill-color>' % fill,
                   '<has-frame-color>true</has-frame-color>', '<frame-color>%s</frame-color>' % frame, *rows)


def zoom_button(rect, text, target):
    return element('button', '<rect>%s</rect>' % rect, '<fill-color>200,200,200</fill-color>',
                   '<has-frame-color>true</has-frame-color>', '<frame-color>0,0,0</frame-color>',
                   '<font-height>-16</font-height>', '<text-align-horz>center</text-align-horz>',
                   '<text-align-vert>center</text-align-vert>', '<text-format>%s</text-format>' % text,
                   '<expr-zoom><expr><placeholder>%s</placeholder></expr></expr-zoom>' % target)


def demo_visualization(name, index, others, width, height):
    rows = ['<visualisation name="%s">\n' % name, '  <size>%d,%d</size>\n' % (width, height)]
    if index == 0:
        rows += [shape('rectangle', '20,20,300,150', '0,0,255'),
                 shape('circle', '350,20,500,170', '0,160,0'),
                 shape('round-rect', '20,300,200,400', '255,255,0'),
                 shape('line', '250,300,450,400', '0,0,0'),
                 element('polygon', '<poly-shape>polygon</poly-shape>', '<point>550,300</point>',
                         '<point>700,300</point>', '<point>625,420</point>', '<has-inside-color>true</has-inside-color>',
                         '<fill-color>255,0,0</fill-color>', '<has-frame-color>true</has-frame-color>'),
                 shape('rectangle', '20,200,400,240', '255,255,255', '255,255,255',
                       '<font-height>-16</font-height>', '<font-color>0,0,128</font-color>',
                       '<text-format>\u00dcbersicht</text-format>')]
        if others:
            rows.append(zoom_button('600,20,800,100', 'Weiter', '%s(a: 1, b: x)' % others[0]))
    else:
        rows += [shape('rectangle', '20,20,500,300', '255,200,0'),
                 zoom_button('600,20,800,100', 'Zur\u00fcck', 'ZOOMTOCALLER')]
    rows.append('</visualisation>\n')
    return ''.join(rows)


def entries_visualization(name, width, height):
    return ''.join([
        '<visualisation name="%s">\n' % name, '  <size>%d,%d</size>\n' % (width, height),
        shape('rectangle', '20,20,400,60', '255,255,255', '255,255,255', '<font-height>-16</font-height>',
              '<font-color>0,0,0</font-color>', '<text-display><expr><const>42</const></expr></text-display>',
              '<text-format>Druck %d bar</text-format>'),
        shape('rectangle', '20,100,300,140', '255,255,200', '0,0,0', '<font-height>-16</font-height>',
              '<enable-text-input>true</enable-text-input>', '<text-input-type>1</text-input-type>',
              '<text-input-dialog-title>Sollwert \u00e4ndern</text-input-dialog-title>',
              '<text-display><expr><var>CurrentUserName</var></expr></text-display>',
              '<text-format>%s</text-format>'),
        shape('circle', '350,100,450,200', '0,160,0', '0,0,0', '<tooltip>Pumpe 1</tooltip>'),
        '</visualisation>\n'])


ALARM_MEMBERS = (('btstate', 1, 2), ('btoacknowledge', 1, 2), ('atdate.dwdate', 4, 5), ('atdate.dwtime', 4, 5))


def parse_alarms(specs):
    alarms = []
    for spec in specs:
        cls, ident, text_id, ack, prio, group, message = spec.split(',', 6)
        alarms.append(dict(cls=int(cls), id=int(ident), text_id=int(text_id), ack=int(ack), prio=int(prio),
                           group=group, message=message))
    return alarms


def alarm_variables(alarms):
    """The alarm objects' members with their addresses, 16 bytes per alarm from offset 100."""
    rows = []
    for i, a in enumerate(alarms):
        offset = 100 + 16 * i
        for member, size, kind in ALARM_MEMBERS:
            rows.append('    <variable name="alarmobject_%d_%d.%s">4,%d,%d,%d</variable>'
                        % (a['text_id'], a['ack'], member, offset, size, kind))
            offset += size
    return rows


def alm_ini(alarms):
    if not alarms:
        return '<alarm-configuration>\n  <alarmclass name="Warn"/>\n</alarm-configuration>\n'
    rows = ['<alarm-configuration>']
    for ident, name, colours, message in ((1, 'Warning', ('0,0,0', '0,0,0', '0,0,0', '255,255,160', '255,255,255',
                                                          '220,220,220'), 'false'),
                                          (2, 'Alarm', ('255,255,255', '255,0,0', '0,0,0', '200,0,0', '255,200,200',
                                                        '220,220,220'), 'true')):
        rows += ['  <alarmclass>', '    <alarmclass-name>%s</alarmclass-name>' % name,
                 '    <alarmclass-id>%d</alarmclass-id>' % ident]
        for tag, colour in zip(('textcolor-into', 'textcolor-ack', 'textcolor-outof', 'bgcolor-into', 'bgcolor-ack',
                                'bgcolor-outof'), colours):
            rows.append('    <alarmclass-%s>%s</alarmclass-%s>' % (tag, colour, tag))
        rows += ['    <alarmaction type="message">',
                 '      <alarmaction-alarm-event-flag>%s</alarmaction-alarm-event-flag>' % message,
                 '    </alarmaction>', '  </alarmclass>']
    groups = []
    for a in alarms:
        if a['group'] not in groups:
            groups.append(a['group'])
    for group in groups:
        rows.append('  <alarmgroup name="%s">' % group)
        for a in (x for x in alarms if x['group'] == group):
            obj = '.alarmobject_%d_%d' % (a['text_id'], a['ack'])
            rows += ['    <alarm>', '      <alarm-id>%d</alarm-id>' % a['id'],
                     '      <alarm-text-id>%d</alarm-text-id>' % a['text_id'],
                     '      <alarm-alarmtype>1</alarm-alarmtype>', '      <alarm-priority>%d</alarm-priority>' % a['prio'],
                     '      <alarm-alarmclass-id>%d</alarm-alarmclass-id>' % a['cls'],
                     '      <alarm-message>%s</alarm-message>' % a['message'],
                     '      <alarm-expression><expr><var>.PLC_PRG.hide</var></expr>'
                     '<expr-string>PLC_PRG.hide</expr-string></alarm-expression>',
                     '      <alarm-state-var><expr><var>%s.btstate</var></expr></alarm-state-var>' % obj,
                     '      <alarm-ack-var><expr><var>%s.btoacknowledge</var></expr></alarm-ack-var>' % obj,
                     '      <alarm-alarmgroup-path>%s</alarm-alarmgroup-path>' % group, '    </alarm>']
        rows.append('  </alarmgroup>')
    rows.append('</alarm-configuration>')
    return '\n'.join(rows) + '\n'


def alarm_table_visualization(name, alarms, width, height, dynamic_texts=False):
    columns = ((5, 'Message', 300), (9, 'State', 90), (6, 'Prio', 60))
    rows = ['<visualisation name="%s">' % name, '  <size>%d,%d</size>' % (width, height)]
    if dynamic_texts:
        rows.append('  <use-dynamic-text>true</use-dynamic-text>')
    rows += ['  <element type="alarm-table">', '    <rect>20,20,620,245</rect>',
             '    <has-first-column>true</has-first-column>', '    <has-first-row>true</has-first-row>',
             '    <has-status-line>true</has-status-line>', '    <row-size>25</row-size>',
             '    <slider-size>18</slider-size>', '    <selection-color>0,0,255</selection-color>',
             '    <priority-from>0</priority-from>', '    <priority-to>100</priority-to>',
             '    <sort-table-column>2</sort-table-column>', '    <alarm-group>__ANY__</alarm-group>',
             '    <font-height>-13</font-height>', '    <column-list>']
    for kind, text, size in columns:
        rows += ['      <alarm-column>', '        <column-text>%s</column-text>' % text,
                 '        <column-size>%d</column-size>' % size,
                 '        <column-alarm-type>%d</column-alarm-type>' % kind, '      </alarm-column>']
    rows += ['    </column-list>', '  </element>', '  <variablelist>'] + alarm_variables(alarms)
    rows += ['  </variablelist>', '</visualisation>']
    return '\n'.join(rows) + '\n'


def login_visualization(name, width, height):
    return ''.join([
        '<visualisation name="%s">\n' % name, '  <size>%d,%d</size>\n' % (width, height),
        element('simple', '<simple-shape>rectangle</simple-shape>', '<rect>0,0,1,1</rect>',
                '<variable name="CurrentUserLevel">4,12,2,3</variable>',
                '<variable name="CurrentUserId">4,10,2,3</variable>'),
        element('button', '<rect>20,20,220,100</rect>', '<fill-color>200,200,200</fill-color>',
                '<has-frame-color>true</has-frame-color>', '<frame-color>0,0,0</frame-color>',
                '<font-height>-16</font-height>', '<text-format>Login</text-format>',
                '<execute>INTERN LOGIN</execute>'),
        shape('rectangle', '300,20,600,200', '0,0,255', '0,0,0', '<access-levels>rw,rw,rw,-,-,-,-,-</access-levels>'),
        '</visualisation>\n'])


TREND_VARIABLES = (('PLC_PRG.Speed', '4,10,2,1', '255,0,0'), ('PLC_PRG.Level', '4,12,2,1', '0,0,255'))
BAR_IMAGES = ('leftleft', 'left', 'right', 'rightrig', 'leftest', 'rightest', 'loupe_b', 'loupe__b',
              'upup', 'up', 'down', 'downdown', 'home')


def trend_axis(tag, rows, bar):
    font = ['<font-name>Arial</font-name>', '<font-height>-12</font-height>', '<font-weight>400</font-weight>',
            '<font-color>0,0,0</font-color>']
    grid = ['<line-type>0</line-type>', '<visible>true</visible>', '<color>192,192,192</color>',
            '<has-symbol-bar>%s</has-symbol-bar>' % ('true' if bar else 'false')]
    return ['<%s>' % tag] + rows + font + grid + ['</%s>' % tag]


def trend_element(rect, bars):
    time_axis = trend_axis('horizontal-axis', [
        '<scale-length>5000</scale-length>', '<has-time-format>%s</has-time-format>' % ('true' if bars else 'false'),
        '<has-date-format>false</has-date-format>', '<scale-divisions>1000</scale-divisions>',
        '<scale-subdivisions>500</scale-subdivisions>', '<label-divisions>1000</label-divisions>',
        '<line-divisions>1000</line-divisions>', '<accuracy>1000</accuracy>'], bars)
    value_axis = trend_axis('vertical-axis', [
        '<scale-start>0</scale-start>', '<scale-end>100</scale-end>', '<scale-divisions>20</scale-divisions>',
        '<scale-subdivisions>5</scale-subdivisions>', '<label-divisions>20</label-divisions>',
        '<line-divisions>20</line-divisions>'], bars)
    rows = ['<rect>%s</rect>' % rect, '<has-inside-color>true</has-inside-color>', '<fill-color>255,255,255</fill-color>',
            '<has-frame-color>true</has-frame-color>', '<frame-color>0,0,0</frame-color>',
            '<adjustment-type>1</adjustment-type>', '<record-type>0</record-type>'] + time_axis + value_axis
    for name, _, colour in TREND_VARIABLES:
        rows += ['<variable-info>', '<color>%s</color>' % colour, '<line-type>0</line-type>', '<trend-variable>',
                 '<var>.%s</var>' % name, '</trend-variable>', '</variable-info>']
    return element('trend', *rows)


def trend_visualization(name, bars, width, height):
    variables = ''.join('    <variable name=".%s">%s</variable>\n' % (v, address) for v, address, _ in TREND_VARIABLES)
    return ('<visualisation name="%s">\n  <size>%d,%d</size>\n' % (name, width, height) +
            trend_element('20,20,520,400', bars) + '  <variablelist>\n' + variables + '  </variablelist>\n' +
            '</visualisation>\n')


def bmp(colour, size=34):
    """A small uncompressed 24-bit BMP of one colour with a dark border."""
    row_bytes = (size * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(size):
        row = bytearray()
        for x in range(size):
            edge = x in (0, size - 1) or y in (0, size - 1)
            r, g, b = (64, 64, 64) if edge else colour
            row += bytes((b, g, r))
        pixels += row + bytes(row_bytes - len(row))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def dialogs_visualization(name, width, height):
    passwords = ['<variable name="CurrentPasswords[%d]">4,%d,20,8</variable>' % (i, 100 + 20 * i) for i in range(8)]
    def command(rect, text, intern):
        return element('button', '<rect>%s</rect>' % rect, '<fill-color>200,200,200</fill-color>',
                       '<has-frame-color>true</has-frame-color>', '<frame-color>0,0,0</frame-color>',
                       '<font-height>-16</font-height>', '<text-format>%s</text-format>' % text,
                       '<execute>INTERN %s</execute>' % intern)
    return ''.join([
        '<visualisation name="%s">\n' % name, '  <size>%d,%d</size>\n' % (width, height),
        element('simple', '<simple-shape>rectangle</simple-shape>', '<rect>0,0,1,1</rect>',
                '<variable name="CurrentUserLevel">4,12,2,3</variable>', *passwords),
        command('20,20,220,100', 'Level', 'CHANGEUSERLEVEL'),
        command('20,120,220,200', 'Password', 'CHANGEPASSWORD'),
        shape('rectangle', '300,20,600,200', '0,0,255', '0,0,0', '<access-levels>rw,rw,rw,rw,rw,-,-,-</access-levels>'),
        '</visualisation>\n'])


def live_visualization(name, width, height):
    return ''.join([
        '<visualisation name="%s">\n' % name, '  <size>%d,%d</size>\n' % (width, height),
        shape('rectangle', '20,20,400,140', '0,0,255', '0,0,0',
              '<expr-invisible><expr><var>PLC_PRG.hide</var></expr></expr-invisible>',
              '<variable name="PLC_PRG.hide">4,0,1,0</variable>'),
        element('button', '<rect>500,20,800,140</rect>', '<fill-color>200,200,200</fill-color>',
                '<has-frame-color>true</has-frame-color>', '<frame-color>0,0,0</frame-color>',
                '<font-height>-16</font-height>', '<text-format>Motor</text-format>',
                '<expr-toggle-var><expr><var>PLC_PRG.b</var></expr></expr-toggle-var>',
                '<variable name="PLC_PRG.b">4,12,1,0</variable>'),
        shape('rectangle', '20,200,400,260', '255,255,255', '0,0,0', '<font-height>-24</font-height>',
              '<font-color>0,0,0</font-color>',
              '<text-display><expr><var>PLC_PRG.count</var></expr></text-display>',
              '<text-format>Count %d</text-format>', '<variable name="PLC_PRG.count">4,20,2,3</variable>'),
        shape('rectangle', '500,200,800,260', '255,255,255', '0,0,0', '<font-height>-24</font-height>',
              '<font-color>0,0,0</font-color>',
              '<text-display><expr><var>PLC_PRG.name</var></expr></text-display>',
              '<text-format>%s</text-format>', '<variable name="PLC_PRG.name">4,24,20,8</variable>'),
        '</visualisation>\n'])


def variable(name, address):
    return '<variable name="%s">%s</variable>' % (name, address)


def slider_element():
    return element('scrollbar', '<rect>20,400,420,430</rect>', variable('.PLC_PRG.level', '4,40,2,1'),
                   '<expr-tap-var><expr><var>.PLC_PRG.level</var></expr></expr-tap-var>',
                   '<expr-lower-bound><expr><const>0</const></expr></expr-lower-bound>',
                   '<expr-upper-bound><expr><const>100</const></expr></expr-upper-bound>')


def array_table_element(rows):
    def column(text, member):
        return ('<column><column-text>%s</column-text><column-size>150</column-size>'
                '<expr-column-var><expr><placeholder>PLC_PRG.arr[INDEX].%s</placeholder></expr></expr-column-var>'
                '</column>' % (text, member))
    symbols = [variable('.PLC_PRG.arr[%d].%s' % (i, m), '4,%d,2,1' % (100 + 4 * (i - 1) + off))
               for i in (1, 2) for m, off in (('m', 0), ('n', 2))]
    return element('array-table', '<rect>20,20,420,170</rect>', *symbols,
                   '<row-count>%d</row-count>' % rows, '<lower-bound>1</lower-bound>', '<row-size>30</row-size>',
                   '<slider-size>20</slider-size>', '<has-first-column>true</has-first-column>',
                   '<has-first-row>true</has-first-row>', '<selection-color>255,0,0</selection-color>',
                   '<font-height>-16</font-height>',
                   '<column-list>', column('M', 'm'), column('N', 'n'), '</column-list>')


def with_elements(text, extra):
    """The visualization with the extra elements before its end."""
    if not extra:
        return text
    at = text.rindex('</visualisation>')
    return text[:at] + ''.join(extra) + text[at:]


RECEIPT_VARIABLES = {'PLC_PRG.hide': '4,0,1,0', 'PLC_PRG.state': '4,2,2,3'}


def visu_ini(args):
    rows = ['<visu-ini-file>',
            '  <download-id>%d</download-id>' % args.download_id,
            '  <compression>%s</compression>' % ('true' if args.compressed else 'false'),
            '  <use-time-formats>true</use-time-formats>',
            "  <time-format>HH':'mm':'ss</time-format>",
            '  <variablelist>',
            '    <variable name="PLC_PRG.hide">4,0,1,0</variable>',
            '    <variable name="PLC_PRG.state">4,2,2,3,0:Aus,1:Ein</variable>',
            '    <variable name="CurrentVisu">4,4,20,8</variable>']
    if args.trend:
        rows += ['    <variable name="%s">%s</variable>' % (name, address) for name, address, _ in TREND_VARIABLES]
    rows += alarm_variables(parse_alarms(args.alarm))
    rows.append('  </variablelist>')
    if args.receipt:
        rows.append('  <receiptlist>')
        for spec in args.receipt:
            name, items = spec.split(':', 1)
            rows += ['    <receipt>', '      <name>%s</name>' % name]
            for item in items.split(','):
                var, value = item.split('=', 1)
                rows.append('      <variable name="%s" value="%s">%s</variable>' % (var, value, RECEIPT_VARIABLES[var]))
            rows.append('    </receipt>')
        rows.append('  </receiptlist>')
    for setting in args.visu_ini:
        key, value = setting.split('=', 1)
        rows.append('  <%s>%s</%s>' % (key, value, key))
    rows.append('</visu-ini-file>')
    return '\n'.join(rows) + '\n'


def language_xml(languages):
    rows = ['<language>', '  <default-language>%s</default-language>' % languages[0]]
    for prefix, ident, words in (('Main', '1', ('Pumpe', 'Pump')), ('Main', '2', ('Gr\u00fc\u00dfe', 'Size'))):
        rows.append('  <text prefix="%s" id="%s">' % (prefix, ident))
        for i, lang in enumerate(languages):
            rows.append('    <%s>%s</%s>' % (lang, words[i % len(words)], lang))
        rows.append('  </text>')
    rows.append('</language>')
    return '\n'.join(rows) + '\n'


def ini_language(languages):
    rows = ['1 %s' % lang for lang in languages]
    for lang in languages:
        rows.append('[%s]' % lang)
        rows.append("Pump=''Pumpe$Nl\u00e4uft''")
        rows.append('Size=Gr\u00f6\u00dfe')
    return '\n'.join(rows) + '\n'


def applet(first, encoding, width, height, forced=''):
    extra = '<param name="FORCEDLOAD" value="%s">\n' % forced if forced else ''
    return ('<html><body>\n<applet code="webvisu.WebVisu" name="WebVisu" width="%d" height="%d">\n'
            '<param name="STARTVISU" value="%s">\n<param name="ENCODINGSTRING" value="%s">\n'
            '<param name="USECURRENTVISU" value="TRUE">\n%s</applet></body></html>\n'
            % (width, height, first, encoding, extra))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('dir')
    p.add_argument('--visu', action='append')
    p.add_argument('--encoding', default='windows-1252', choices=['windows-1252', 'utf-8'])
    p.add_argument('--download-id', type=int, default=1)
    p.add_argument('--compressed', action='store_true')
    p.add_argument('--languages', default='')
    p.add_argument('--ini-language', default='')
    p.add_argument('--width', type=int, default=640)
    p.add_argument('--height', type=int, default=480)
    p.add_argument('--demo', action='store_true')
    p.add_argument('--entries', action='store_true')
    p.add_argument('--forced', default='')
    p.add_argument('--login', action='store_true')
    p.add_argument('--trend', nargs='?', const='plain', choices=['plain', 'bars'])
    p.add_argument('--dialogs', action='store_true')
    p.add_argument('--live', action='store_true')
    p.add_argument('--alarm', action='append', default=[])
    p.add_argument('--alarm-table', action='store_true')
    p.add_argument('--dynamic-texts', action='store_true')
    p.add_argument('--slider', action='store_true')
    p.add_argument('--array-table', type=int, default=0)
    p.add_argument('--visu-ini', action='append', default=[])
    p.add_argument('--receipt', action='append', default=[])
    args = p.parse_args()
    visus = args.visu or ['PLC_VISU']
    languages = [x for x in args.languages.split(',') if x]
    codec = 'cp1252' if args.encoding == 'windows-1252' else 'utf-8'
    os.makedirs(args.dir, exist_ok=True)

    def store(name, data):
        stem, ext = os.path.splitext(name)
        if args.compressed and ext in ('.xml', '.bmp'):
            with zipfile.ZipFile(os.path.join(args.dir, stem + '_' + ext[1:] + '.zip'), 'w',
                                 zipfile.ZIP_DEFLATED) as z:
                z.writestr(name, data)
        else:
            with open(os.path.join(args.dir, name), 'wb') as f:
                f.write(data)

    def put(name, text, xml=True):
        data = text.encode(codec)
        if xml:
            data = ('<?xml version="1.0" encoding="%s"?>\n' % args.encoding).encode('ascii') + data
        store(name, data)

    with open(os.path.join(args.dir, 'webvisu.htm'), 'w') as f:
        f.write(applet(visus[0], args.encoding, args.width, args.height, args.forced))
    # The project files stay plain: the start needs them before it knows of compression.
    compressed, args.compressed = args.compressed, False
    put('visu_ini.xml', visu_ini(argparse.Namespace(**{**vars(args), 'compressed': compressed})))
    put('alm_ini.xml', alm_ini(parse_alarms(args.alarm)))
    args.compressed = compressed
    extra = ([array_table_element(args.array_table)] if args.array_table else []) + \
        ([slider_element()] if args.slider else [])
    if languages:
        extra.append('  <use-dynamic-text>true</use-dynamic-text>\n  <dynamic-text-file>lang.xml</dynamic-text-file>\n')
    if args.ini_language:
        extra.append('  <use-language-file>true</use-language-file>\n'
                     '  <language-file>%s</language-file>\n' % args.ini_language)
    for i, visu in enumerate(visus):
        if args.alarm_table and i == 0:
            text = alarm_table_visualization(visu, parse_alarms(args.alarm), args.width, args.height,
                                             args.dynamic_texts)
        elif args.login and i == 0:
            text = login_visualization(visu, args.width, args.height)
        elif args.trend and i == 0:
            text = trend_visualization(visu, args.trend == 'bars', args.width, args.height)
        elif args.dialogs and i == 0:
            text = dialogs_visualization(visu, args.width, args.height)
        elif args.live and i == 0:
            text = live_visualization(visu, args.width, args.height)
        elif args.demo:
            text = demo_visualization(visu, i, visus[1:], args.width, args.height)
        elif args.entries:
            text = entries_visualization(visu, args.width, args.height)
        else:
            text = visualization(visu, args.width, args.height)
        put(visu.lower() + '.xml', with_elements(text, extra if i == 0 else []))
    if args.trend == 'bars':
        for i, image in enumerate(BAR_IMAGES):
            store(image + '.bmp', bmp((120 + 10 * i, 160, 220 - 10 * i)))
    if languages:
        put('lang.xml', language_xml(languages))
    if args.ini_language:
        put(args.ini_language, ini_language(languages or ['english']), xml=False)
    return 0


if __name__ == '__main__':
    sys.exit(main())
