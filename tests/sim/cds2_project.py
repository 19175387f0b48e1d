#!/usr/bin/env python3
"""Writes a CoDeSys V2.3 web-visualization project into a folder, as a
controller's web server delivers it, for the converter's tests:

  cds2_project.py DIR [--visu NAME]... [--encoding windows-1252|utf-8]
                      [--download-id N] [--compressed] [--languages en,de]
                      [--ini-language FILE] [--width W] [--height H]

Files: webvisu.htm (the applet start page naming the first visualization and
the encoding), visu_ini.xml (download id, compression, the variable list, the
language files), alm_ini.xml, one NAME.xml per visualization, a language XML
file (lang.xml) or an INI-like language file, and with --compressed every XML
file packed alone into NAME_xml.zip instead. Texts carry non-ASCII characters
so that the encoding matters.
"""
import argparse
import os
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


def visu_ini(args):
    rows = ['<visu-ini-file>',
            '  <download-id>%d</download-id>' % args.download_id,
            '  <compression>%s</compression>' % ('true' if args.compressed else 'false'),
            '  <use-time-formats>true</use-time-formats>',
            "  <time-format>HH':'mm':'ss</time-format>",
            '  <variablelist>',
            '    <variable name="PLC_PRG.hide">4,0,1,0</variable>',
            '    <variable name="PLC_PRG.state">4,2,2,3,0:Aus,1:Ein</variable>',
            '    <variable name="CurrentVisu">4,4,20,8</variable>',
            '  </variablelist>']
    if args.languages:
        rows.append('  <language-file>lang.xml</language-file>')
    if args.ini_language:
        rows.append('  <language-file>%s</language-file>' % args.ini_language)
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


def applet(first, encoding, width, height):
    return ('<html><body>\n<applet code="webvisu.WebVisu" name="WebVisu" width="%d" height="%d">\n'
            '<param name="STARTVISU" value="%s">\n<param name="ENCODINGSTRING" value="%s">\n'
            '<param name="USECURRENTVISU" value="TRUE">\n</applet></body></html>\n'
            % (width, height, first, encoding))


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
    args = p.parse_args()
    visus = args.visu or ['PLC_VISU']
    languages = [x for x in args.languages.split(',') if x]
    codec = 'cp1252' if args.encoding == 'windows-1252' else 'utf-8'
    os.makedirs(args.dir, exist_ok=True)

    def put(name, text, xml=True):
        data = text.encode(codec)
        if xml:
            data = ('<?xml version="1.0" encoding="%s"?>\n' % args.encoding).encode('ascii') + data
        if args.compressed and name.endswith('.xml'):
            with zipfile.ZipFile(os.path.join(args.dir, name[:-4] + '_xml.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
                z.writestr(name, data)
        else:
            with open(os.path.join(args.dir, name), 'wb') as f:
                f.write(data)

    with open(os.path.join(args.dir, 'webvisu.htm'), 'w') as f:
        f.write(applet(visus[0], args.encoding, args.width, args.height))
    # The project files stay plain: the start needs them before it knows of compression.
    compressed, args.compressed = args.compressed, False
    put('visu_ini.xml', visu_ini(argparse.Namespace(**{**vars(args), 'compressed': compressed})))
    put('alm_ini.xml', '<alarm-configuration>\n  <alarmclass name="Warn"/>\n</alarm-configuration>\n')
    args.compressed = compressed
    for visu in visus:
        put(visu.lower() + '.xml', visualization(visu, args.width, args.height))
    if languages:
        put('lang.xml', language_xml(languages))
    if args.ini_language:
        put(args.ini_language, ini_language(languages or ['english']), xml=False)
    return 0


if __name__ == '__main__':
    sys.exit(main())
